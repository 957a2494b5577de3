#pragma once
// What the desktop session lets the recorder read, for pages that must tell a reading the
// session withholds (Wayland has no global input events) from a real zero.

#include "support/json.hpp"

namespace platform {
class Desktop;
}

namespace mirt::native::session {

// {"session":"x11"|"wayland"|"none","frontWindow":bool,"idle":bool,"inputCounts":bool,
//  "reason":string|null}
support::Json get_session_capabilities(platform::Desktop& desktop);

}  // namespace mirt::native::session
