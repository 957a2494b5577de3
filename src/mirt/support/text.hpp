#pragma once
// Small text helpers over UTF-8 strings.

#include <string>
#include <string_view>

namespace mirt::support {

// Without leading and trailing Unicode white space (ASCII blanks, NBSP, U+2000..U+200A, …).
std::string_view trim_whitespace(std::string_view text);

// Equal when the bytes match after folding ASCII letters to lower case.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal subpart).
std::string to_valid_utf8(std::string_view bytes);

}  // namespace mirt::support
