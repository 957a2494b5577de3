#pragma once
// UTF-8 text from outside bytes: strict validation, lossy decoding and white-space trimming.

#include <string>
#include <string_view>

namespace mirt::support {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence (the longest prefix of a valid sequence, or else one
// byte) replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The text without Unicode white space (the White_Space property) at either end. Expects valid
// UTF-8.
std::string_view trim_white_space(std::string_view text);

// The text with its control characters written out, for names from outside that reach a log
// line or an error text: a name can then never start a line of its own. "\n", "\r" and "\t"
// become those two-character escapes; the other C0 controls and DEL become "\xNN".
std::string escape_controls(std::string_view text);

}  // namespace mirt::support
