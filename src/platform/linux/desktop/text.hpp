#pragma once
// Text from other clients' window properties is untrusted bytes: it is turned into valid UTF-8
// (mirt::support::decode_utf8_lossy, or from Latin-1 here) before anyone else sees it.

#include <string>
#include <string_view>

namespace platform::x11 {

// ICCCM STRING is ISO 8859-1.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace platform::x11
