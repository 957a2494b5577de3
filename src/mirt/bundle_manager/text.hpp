#pragma once
// Text helpers of the bundle store: the quoted form of a value in error messages. UTF-8 checks
// and lossy conversion are support/utf8.hpp's.

#include <string>
#include <string_view>

#include "support/utf8.hpp"

namespace mirt::bundle_manager {

using support::is_valid_utf8;

// `value` in double quotation marks, with quotation marks, backslashes and control characters
// escaped: \" \\ \n \r \t \0, other controls (and the soft hyphen) as \u{1b}. Ill-formed UTF-8
// shows as U+FFFD.
std::string debug_quoted(std::string_view value);

}  // namespace mirt::bundle_manager
