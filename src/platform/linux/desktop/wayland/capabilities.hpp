#pragma once
// What a Wayland session lets the recorder read, from what the compositor offered.

#include <optional>

#include "platform/desktop.hpp"
#include "platform/linux/desktop/wayland/gnome_extension.hpp"
#include "platform/session.hpp"

namespace platform::wayland {

struct Offered {
    bool connected = false;            // the compositor answered
    bool front_window = false;         // a source of the window in front on that connection
    bool idle = false;                 // a source of idle time on that connection
    bool bus_front_window = false;     // KWin's script runs, or GNOME's extension reports
    bool bus_idle = false;             // Mutter answers
    std::string front_window_failure;  // why KWin or GNOME Shell can't be asked, when tried
    std::optional<GnomeExtension> gnome_extension = std::nullopt;  // GNOME: our Shell extension
};

// Input counts are never readable; the reason names each missing reading.
SessionCapabilities capabilities_for(Compositor compositor, const Offered& offered);

}  // namespace platform::wayland
