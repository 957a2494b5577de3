#include "platform/linux/desktop/wayland/capabilities.hpp"

#include <fmt/format.h>

namespace platform::wayland {
namespace {

// What the user can do about GNOME's window in front, by what the Shell says of our extension.
std::string gnome_front_window(std::optional<GnomeExtension> extension) {
    std::string reason =
        "GNOME tells other programs which window is in front only through a Shell extension";
    switch (extension.value_or(GnomeExtension::missing)) {
        case GnomeExtension::missing:
            return reason +
                   ": Mirt's is not installed. Install it with the Mirt package, then "
                   "log out and in again. ";
        case GnomeExtension::needs_login:
            return reason +
                   ": Mirt's was installed after this session started. Log out and in "
                   "again, then turn on window tracking. ";
        case GnomeExtension::off:
            return reason + ": Mirt's is turned off. ";
        case GnomeExtension::failed:
            return reason + ": GNOME Shell could not run Mirt's. ";
        case GnomeExtension::on:
            return reason + ": Mirt's is on and has not reported yet. ";
    }
    return reason + ". ";
}

}  // namespace

SessionCapabilities capabilities_for(Compositor compositor, const Offered& offered) {
    SessionCapabilities capabilities;
    capabilities.session = "wayland";
    capabilities.front_window =
        (offered.connected && offered.front_window) || offered.bus_front_window;
    capabilities.idle = (offered.connected && offered.idle) || offered.bus_idle;
    capabilities.input_counts = false;
    if (offered.gnome_extension) capabilities.gnome_extension = to_string(*offered.gnome_extension);

    std::string reason;
    if (!offered.connected && !capabilities.front_window && !capabilities.idle &&
        offered.front_window_failure.empty()) {
        reason =
            "The Wayland compositor can't be reached: the window in front and idle time "
            "can't be read. ";
    } else {
        if (!capabilities.front_window) {
            if (!offered.front_window_failure.empty()) {
                reason += fmt::format("The window in front can't be read from {}: {}. ",
                                      compositor == Compositor::gnome ? "GNOME Shell" : "KWin",
                                      offered.front_window_failure);
            } else if (compositor == Compositor::gnome) {
                reason += gnome_front_window(offered.gnome_extension);
            } else {
                reason += "This compositor doesn't tell other programs which window is in front. ";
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
