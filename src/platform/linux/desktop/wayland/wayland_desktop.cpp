#include "platform/linux/desktop/wayland/wayland_desktop.hpp"

#include <unistd.h>

#include "mirt/config.hpp"

#include "platform/linux/desktop/opener.hpp"
#include "platform/linux/desktop/wayland/capabilities.hpp"
#include "platform/linux/desktop/wayland/connection.hpp"
#include "platform/linux/desktop/wayland/idle.hpp"
#include "platform/linux/desktop/wayland/toplevels.hpp"
#include "support/log.hpp"

namespace platform::wayland {

WaylandDesktop::Options WaylandDesktop::from_environment(Session session) {
    return {std::move(session), x11::SessionLock::from_environment()};
}

WaylandDesktop::WaylandDesktop(Options options)
    : session_(std::move(options.session)),
      connection_(std::make_unique<Connection>(session_.display)),
      started_(std::chrono::steady_clock::now()),
      lock_(std::move(options.lock)) {
    capabilities_ = capabilities_for(
        session_.compositor,
        {connection_->connected(), connection_->toplevels() != nullptr, connection_->idle() != nullptr});
    // Said once: what this session will never show, so a log reader knows why records lack it.
    mirt::log::get(mirt::log::LIB)
        ->info("wayland desktop: window in front {}, idle time {} ({}): {}",
               capabilities_.front_window ? "readable" : "unreadable",
               capabilities_.idle ? "readable" : "unreadable", connection_->idle_protocol(),
               capabilities_.reason.value_or(""));
}

WaylandDesktop::~WaylandDesktop() = default;

// The activated toplevel's app id names the application. The compositor gives no pid; only our
// own window is known as ours, by the app id the shell gives it (the identifier), so that the
// product never records itself.
std::optional<FrontApplication> WaylandDesktop::frontmost_application() {
    const Toplevels* toplevels = connection_->toplevels();
    if (!toplevels || !connection_->alive()) return std::nullopt;
    auto front = toplevels->front();
    if (!front) return std::nullopt;
    const bool own = front->app_id == mirt::config::IDENTIFIER;
    return FrontApplication{own ? static_cast<std::int32_t>(::getpid()) : 0, front->app_id};
}

// Wayland tells no window positions to other programs.
std::optional<std::vector<WindowDict>> WaylandDesktop::window_list() {
    return std::nullopt;
}

std::optional<FocusedWindowAttributes> WaylandDesktop::focused_window(std::int32_t) {
    const Toplevels* toplevels = connection_->toplevels();
    if (!toplevels || !connection_->alive()) return std::nullopt;
    auto front = toplevels->front();
    if (!front) return std::nullopt;
    FocusedWindowAttributes attributes;
    attributes.title = front->title;
    return attributes;
}

double WaylandDesktop::never_seen() const {
    // As the X11 listener reads a never-seen event: a day before start.
    return 86400.0 +
           std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// Any input at all resets the idle notifier, so every pointer reading carries its time; keys
// are left "never" so that no key press is ever counted from it.
double WaylandDesktop::seconds_since_last_event(InputEvent type) {
    const IdleWatch* idle = connection_->idle();
    if (type == InputEvent::key_down || !idle || !connection_->alive()) return never_seen();
    return idle->seconds_since_input(IdleWatch::Clock::now());
}

std::optional<std::pair<double, double>> WaylandDesktop::cursor_position() {
    return std::nullopt;
}

bool WaylandDesktop::display_asleep() {
    return false;
}

bool WaylandDesktop::screen_locked() {
    return lock_.locked();
}

// No system prompt exists: the session either tells the window in front or it never will.
bool WaylandDesktop::accessibility_trusted(bool) {
    return capabilities_.front_window;
}

// Screen capture goes through the desktop portal's own consent, which is not asked here.
bool WaylandDesktop::screen_capture_allowed() {
    return false;
}
void WaylandDesktop::request_screen_capture() {}

// Linux desktops have no privacy panes, and no System Events to script.
bool WaylandDesktop::has_privacy_settings_pane(PrivacyPermission) {
    return false;
}
bool WaylandDesktop::has_script_fallback() {
    return false;
}

SessionCapabilities WaylandDesktop::session_capabilities() {
    return capabilities_;
}

bool WaylandDesktop::open_address(std::string_view address) {
    return x11::run_opener(address);
}

}  // namespace platform::wayland
