#include "platform/linux/desktop/wayland/capabilities.hpp"

namespace platform::wayland {

SessionCapabilities capabilities_for(Compositor compositor, const Offered& offered) {
    SessionCapabilities capabilities;
    capabilities.session = "wayland";
    capabilities.front_window = offered.connected && offered.front_window;
    capabilities.idle = offered.connected && offered.idle;
    capabilities.input_counts = false;

    std::string reason;
    if (!offered.connected) {
        reason = "The Wayland compositor can't be reached: the window in front and idle time "
                 "can't be read. ";
    } else {
        if (!capabilities.front_window) {
            reason += compositor == Compositor::gnome
                          ? "GNOME tells other programs which window is in front only through "
                            "a Shell extension. "
                          : "This compositor doesn't tell other programs which window is in "
                            "front. ";
        }
        if (!capabilities.idle) reason += "This compositor doesn't report idle time. ";
    }
    reason += capability_reason::wayland_input;
    capabilities.reason = std::move(reason);
    return capabilities;
}

}  // namespace platform::wayland
