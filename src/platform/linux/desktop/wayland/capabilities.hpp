#pragma once
// What a Wayland session lets the recorder read, from what the compositor offered.

#include "platform/desktop.hpp"
#include "platform/session.hpp"

namespace platform::wayland {

struct Offered {
    bool connected = false;       // the compositor answered
    bool front_window = false;    // a source of the window in front
    bool idle = false;            // a source of idle time
};

// Input counts are never readable; the reason names each missing reading.
SessionCapabilities capabilities_for(Compositor compositor, const Offered& offered);

}  // namespace platform::wayland
