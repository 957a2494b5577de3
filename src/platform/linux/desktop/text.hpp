#pragma once
// Text from other clients' window properties is untrusted bytes: it is turned into valid UTF-8
// before anyone else sees it.

#include <string>
#include <string_view>

namespace platform::x11 {

// Each ill-formed sequence (stray continuation bytes, overlong forms, surrogates, code points
// above U+10FFFF, truncated sequences) becomes one U+FFFD.
std::string valid_utf8(std::string_view bytes);

// ICCCM STRING is ISO 8859-1.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace platform::x11
