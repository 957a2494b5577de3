#include "platform/linux/desktop/wayland/capabilities.hpp"

#include <fmt/format.h>

namespace platform::wayland {

SessionCapabilities capabilities_for(Compositor compositor, const Offered& offered) {
    SessionCapabilities capabilities;
    capabilities.session = "wayland";
    capabilities.front_window =
        (offered.connected && offered.front_window) || offered.bus_front_window;
    capabilities.idle = (offered.connected && offered.idle) || offered.bus_idle;
    capabilities.input_counts = false;

    std::string reason;
    if (!offered.connected && !capabilities.front_window && !capabilities.idle &&
        offered.front_window_failure.empty()) {
        reason = "The Wayland compositor can't be reached: the window in front and idle time "
                 "can't be read. ";
    } else {
        if (!capabilities.front_window) {
            if (!offered.front_window_failure.empty()) {
                reason += fmt::format("The window in front can't be read from KWin: {}. ",
                                      offered.front_window_failure);
            } else {
                reason += compositor == Compositor::gnome
                              ? "GNOME tells other programs which window is in front only "
                                "through a Shell extension. "
                              : "This compositor doesn't tell other programs which window is in "
                                "front. ";
            }
        }
        if (!capabilities.idle) {
            reason += offered.connected
                          ? "This compositor doesn't report idle time. "
                          : "The Wayland compositor can't be reached: idle time can't be read. ";
        }
    }
    reason += capability_reason::wayland_input;
    capabilities.reason = std::move(reason);
    return capabilities;
}

}  // namespace platform::wayland
