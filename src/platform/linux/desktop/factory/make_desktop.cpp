// The desktop of the session this process runs in, chosen once at start: one installed binary
// serves X11 and Wayland sessions.
#include "platform/linux/desktop/wayland/wayland_desktop.hpp"
#include "platform/linux/desktop/x11_desktop.hpp"
#include "platform/session.hpp"
#include "support/log.hpp"

namespace platform {

std::unique_ptr<Desktop> make_desktop() {
    Session session = detect_session();
    mirt::log::get(mirt::log::LIB)->info("desktop session: {}", describe(session));
    if (session.kind == SessionKind::wayland) {
        return std::make_unique<wayland::WaylandDesktop>(
            wayland::WaylandDesktop::from_environment(std::move(session)));
    }
    return std::make_unique<x11::X11Desktop>(x11::X11Desktop::from_environment());
}

}  // namespace platform
