#include "platform/linux/desktop/wayland/wayland_desktop.hpp"

#include <unistd.h>

#include "mirt/config.hpp"
#include "platform/linux/desktop/opener.hpp"
#include "platform/linux/desktop/process_names.hpp"
#include "platform/linux/desktop/wayland/capabilities.hpp"
#include "platform/linux/desktop/wayland/connection.hpp"
#include "platform/linux/desktop/wayland/gnome_front.hpp"
#include "platform/linux/desktop/wayland/idle.hpp"
#include "platform/linux/desktop/wayland/kwin_front.hpp"
#include "platform/linux/desktop/wayland/mutter_idle.hpp"
#include "platform/linux/desktop/wayland/toplevels.hpp"
#include "platform/session.hpp"
#include "platform/system.hpp"
#include "support/log.hpp"

namespace platform::wayland {

WaylandDesktop::Options WaylandDesktop::from_environment(Session session) {
    Options options(std::move(session), x11::SessionLock::from_environment());
    options.bus.session_bus = session_bus_address();
    if (auto folder = private_runtime_dir(mirt::config::IDENTIFIER)) {
        options.bus.script_folder = *folder;
    }
    options.bus.data_dirs = GnomeFront::session_data_dirs();
    return options;
}

WaylandDesktop::WaylandDesktop(Options options)
    : session_(std::move(options.session)),
      connection_(std::make_unique<Connection>(session_.display)),
      started_(std::chrono::steady_clock::now()),
      lock_(std::move(options.lock)) {
    // A change a source reports waits until the first reading is settled.
    std::lock_guard lock(mutex_);
    Offered& offered = offered_;
    offered.connected = connection_->connected();
    offered.front_window = connection_->toplevels() != nullptr;
    offered.idle = connection_->idle() != nullptr;
    const BusOptions& bus = options.bus;
    auto changed = [this] { update_offered([this](Offered& now) { read_front(now); }); };
    if (session_.compositor == Compositor::kde) {
        kwin_ = std::make_unique<KWinFront>(KWinFront::Options{bus.session_bus, bus.script_folder,
                                                               bus.timeout, 3 * bus.timeout,
                                                               bus.kwin_load_tries_for, changed});
        read_front(offered);
    } else if (session_.compositor == Compositor::gnome) {
        gnome_ = std::make_unique<GnomeFront>(GnomeFront::Options{
            bus.session_bus, bus.data_dirs, bus.timeout, 3 * bus.timeout, changed});
        read_front(offered);
        if (!offered.idle) {
            // A Shell busy drawing may take a while to answer; the reading waits for it on
            // its own thread, so a slow answer never makes idle time look unreadable.
            mutter_ = std::make_unique<MutterIdle>(
                bus.session_bus,
                MutterIdle::Timing{.call_timeout = bus.timeout, .first_wait = 3 * bus.timeout});
            offered.bus_idle = mutter_->answering_and_follow([this](bool answering) {
                update_offered([answering](Offered& now) { now.bus_idle = answering; });
            });
        }
    }
    capabilities_ = capabilities_for(session_.compositor, offered);
    // Said at start: where each reading comes from and what this session will never show, so a
    // log reader knows why records lack it.
    mirt::log::get(mirt::log::LIB)
        ->info("wayland desktop: window in front {} ({}), idle time {} ({}): {}",
               capabilities_.front_window ? "readable" : "unreadable",
               kwin_                      ? "KWin script"
               : gnome_                   ? "our GNOME Shell extension"
               : connection_->toplevels() ? "wlr foreign-toplevel"
                                          : "none",
               capabilities_.idle ? "readable" : "unreadable",
               offered.bus_idle ? "Mutter's idle monitor" : connection_->idle_protocol(),
               capabilities_.reason.value_or(""));
}

WaylandDesktop::~WaylandDesktop() = default;

// What the source of the window in front on the bus offers now: KWin's script runs, or GNOME's
// extension reports.
void WaylandDesktop::read_front(Offered& offered) const {
    const auto failure = kwin_ ? kwin_->failure() : gnome_->failure();
    offered.front_window_failure = failure.value_or("");
    if (kwin_) {
        offered.bus_front_window = !failure;
    } else {
        offered.bus_front_window = gnome_->reporting();
        offered.gnome_extension = gnome_->extension();
    }
}

void WaylandDesktop::update_offered(const std::function<void(Offered&)>& change) {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        change(offered_);
        auto now = capabilities_for(session_.compositor, offered_);
        if (now == capabilities_) return;
        capabilities_ = std::move(now);
        listener = listener_;
        mirt::log::get(mirt::log::LIB)
            ->info("wayland desktop: now the window in front is {}, idle time {}: {}",
                   capabilities_.front_window ? "readable" : "unreadable",
                   capabilities_.idle ? "readable" : "unreadable",
                   capabilities_.reason.value_or(""));
    }
    if (listener) listener();
}

// What KWin's script or GNOME's extension last reported.
std::optional<ReportedWindow> WaylandDesktop::reported_front() const {
    return gnome_ ? gnome_->front() : kwin_->front();
}

// The activated toplevel's app id names the application. The wlr list gives no pid; only our
// own window is known as ours, by the app id the shell gives it (the identifier), so that the
// product never records itself. KWin and GNOME's extension give the pid, taken as it comes.
std::optional<FrontApplication> WaylandDesktop::frontmost_application() {
    if (kwin_ || gnome_) {
        auto front = reported_front();
        if (!front) return std::nullopt;
        const bool own = front->app_id == mirt::config::IDENTIFIER || front->pid == ::getpid();
        return FrontApplication{own ? static_cast<std::int32_t>(::getpid()) : front->pid,
                                front->app_id, x11::executable_names(front->pid)};
    }
    const Toplevels* toplevels = connection_->toplevels();
    if (!toplevels || !connection_->alive()) return std::nullopt;
    auto front = toplevels->front();
    if (!front) return std::nullopt;
    const bool own = front->app_id == mirt::config::IDENTIFIER;
    return FrontApplication{own ? static_cast<std::int32_t>(::getpid()) : 0, front->app_id};
}

// Wayland tells no window positions to other programs.
std::optional<std::vector<WindowEntry>> WaylandDesktop::window_list() {
    return std::nullopt;
}

std::optional<FocusedWindow> WaylandDesktop::focused_window(std::int32_t) {
    if (kwin_ || gnome_) {
        auto front = reported_front();
        if (!front) return std::nullopt;
        return FocusedWindow{.title = front->title, .id = std::nullopt};
    }
    const Toplevels* toplevels = connection_->toplevels();
    if (!toplevels || !connection_->alive()) return std::nullopt;
    auto front = toplevels->front();
    if (!front) return std::nullopt;
    return FocusedWindow{.title = front->title, .id = std::nullopt};
}

double WaylandDesktop::never_seen() const {
    // As the X11 listener reads a never-seen event: a day before start.
    return 86400.0 +
           std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// Any input at all resets the idle notifier, so every pointer reading carries its time; keys
// are left "never" so that no key press is ever counted from it.
double WaylandDesktop::seconds_since_last_event(InputEvent type) {
    if (type == InputEvent::key_down) return never_seen();
    if (mutter_) {
        return mutter_->seconds_since_input(MutterIdle::Clock::now()).value_or(never_seen());
    }
    const IdleWatch* idle = connection_->idle();
    if (!idle || !connection_->alive()) return never_seen();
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
    std::lock_guard lock(mutex_);
    return capabilities_.front_window;
}

// Screen capture goes through the desktop portal's own consent, which is not asked here.
bool WaylandDesktop::screen_capture_allowed() {
    return false;
}
void WaylandDesktop::request_screen_capture() {}

SessionCapabilities WaylandDesktop::session_capabilities() {
    std::lock_guard lock(mutex_);
    return capabilities_;
}

std::expected<void, std::string> WaylandDesktop::enable_window_tracking() {
    if (!gnome_) return Desktop::enable_window_tracking();
    return gnome_->enable();
}

void WaylandDesktop::set_capabilities_listener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

bool WaylandDesktop::open_address(std::string_view address) {
    return x11::run_opener(address);
}

// KWin's script and its file, and our bus name, are ours to take back; the rest goes with the
// process.
void WaylandDesktop::shutdown() {
    if (kwin_) kwin_->shutdown();
    if (gnome_) gnome_->shutdown();
}

}  // namespace platform::wayland
