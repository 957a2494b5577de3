#pragma once
// Text helpers of the bundle store: UTF-8 checks, lossy conversion and the quoted form of a
// value in error messages.

#include <string>
#include <string_view>

namespace mirt::bundle_manager {

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed UTF-8 subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// `value` in double quotation marks, with quotation marks, backslashes and control characters
// escaped: \" \\ \n \r \t \0, other controls (and the soft hyphen) as \u{1b}. Ill-formed UTF-8
// shows as U+FFFD.
std::string debug_quoted(std::string_view value);

}  // namespace mirt::bundle_manager
