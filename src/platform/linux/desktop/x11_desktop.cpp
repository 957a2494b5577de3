#include "platform/linux/desktop/x11_desktop.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include <cstdlib>
#include <fstream>

#include "platform/linux/desktop/ewmh.hpp"
#include "platform/linux/desktop/input_listener.hpp"
#include "platform/linux/desktop/opener.hpp"
#include "platform/linux/desktop/process_names.hpp"
#include "platform/linux/desktop/x_connection.hpp"

namespace platform::x11 {
namespace {

WindowEntry window_entry(const WindowFacts& facts) {
    const Rect& r = *facts.bounds;
    return WindowEntry{.pid = facts.pid,
                       .layer = *facts.layer,
                       .bounds = {static_cast<double>(r.x), static_cast<double>(r.y),
                                  static_cast<double>(r.width), static_cast<double>(r.height)},
                       .title = facts.title,
                       .id = facts.id};
}

}  // namespace

X11Desktop::Options X11Desktop::from_environment() {
    Options options;
    if (const char* display = std::getenv("DISPLAY")) options.display = display;
    options.lock = SessionLock::from_environment();
    return options;
}

X11Desktop::X11Desktop(Options options)
    : has_display_(!options.display.empty()),
      connection_(std::make_unique<XConnection>(options.display)),
      input_(std::make_unique<InputListener>(options.display)),
      lock_(std::move(options.lock)) {}

X11Desktop::~X11Desktop() = default;

// The application owning the active window. Its name is the class of WM_CLASS (what desktops
// show, e.g. "Firefox", "XTerm"), else the process's own name.
std::optional<FrontApplication> X11Desktop::frontmost_application() {
    auto front = connection_->with([](Ewmh& ewmh) -> std::optional<FrontApplication> {
        auto active = ewmh.active_window();
        if (!active) return std::nullopt;
        const WindowId client = ewmh.client_of(*active);
        FrontApplication app;
        app.pid = ewmh.pid(client).value_or(0);
        if (auto names = ewmh.wm_class(client)) {
            app.name = names->second;
            // The hiding rules know an application by any of its names.
            if (!names->first.empty()) app.aliases.push_back(names->first);
        }
        return app;
    });
    if (!front || !*front) return std::nullopt;
    FrontApplication app = **front;
    auto executable = executable_names(app.pid);
    if (app.name.empty() && !executable.empty()) app.name = executable.front();
    app.aliases.insert(app.aliases.end(), executable.begin(), executable.end());
    return app;
}

std::optional<std::vector<WindowEntry>> X11Desktop::window_list() {
    auto list = connection_->with([](Ewmh& ewmh) {
        std::vector<WindowEntry> entries;
        for (const WindowFacts& facts : ewmh.facts(ewmh.clients_front_to_back())) {
            // Left out: minimised, on another desktop or withdrawn; the desktop itself; gone.
            if (!facts.viewable || !facts.layer || !facts.bounds) continue;
            entries.push_back(window_entry(facts));
        }
        return entries;
    });
    if (!list) return std::nullopt;
    return std::move(*list);
}

// The active window when it belongs to `pid`, else the window holding the input focus when it
// does.
std::optional<FocusedWindow> X11Desktop::focused_window(std::int32_t pid) {
    auto found = connection_->with([pid](Ewmh& ewmh) -> std::optional<FocusedWindow> {
        std::optional<WindowId> candidates[2];
        if (auto active = ewmh.active_window()) candidates[0] = ewmh.client_of(*active);
        candidates[1] = ewmh.focus_client();
        for (const auto& window : candidates) {
            if (!window || ewmh.pid(*window).value_or(0) != pid) continue;
            return FocusedWindow{.title = ewmh.title(*window), .id = *window};
        }
        return std::nullopt;
    });
    if (!found) return std::nullopt;
    return *found;
}

double X11Desktop::seconds_since_last_event(InputEvent type) {
    return input_->seconds_since(type);
}

bool X11Desktop::wait_until_input_watched(std::chrono::milliseconds timeout) {
    return input_->wait_until_listening(timeout);
}

std::optional<std::pair<double, double>> X11Desktop::cursor_position() {
    auto position = connection_->with([](Ewmh& ewmh) { return ewmh.pointer(); });
    if (!position || !*position) return std::nullopt;
    return std::pair<double, double>{(*position)->first, (*position)->second};
}

// DPMS standby, suspend and off count as asleep; a server without DPMS (Xvfb) never sleeps.
bool X11Desktop::display_asleep() {
    auto asleep = connection_->with([](Ewmh& ewmh) {
        Display* display = ewmh.display();
        int event_base = 0, error_base = 0;
        if (!DPMSQueryExtension(display, &event_base, &error_base) || !DPMSCapable(display)) {
            return false;
        }
        CARD16 level = DPMSModeOn;
        BOOL enabled = False;
        return DPMSInfo(display, &level, &enabled) && enabled && level != DPMSModeOn;
    });
    return asleep.value_or(false);
}

bool X11Desktop::screen_locked() {
    return lock_.locked();
}

// X11 has no privacy permissions: every client may read the window tree and raw input.
bool X11Desktop::accessibility_trusted(bool) {
    return true;
}
bool X11Desktop::screen_capture_allowed() {
    return true;
}
void X11Desktop::request_screen_capture() {}

SessionCapabilities X11Desktop::session_capabilities() {
    if (!has_display_) {
        return {"none", false, false, false, std::string(capability_reason::no_session)};
    }
    return {"x11", true, true, true, std::nullopt};
}

// An X11 session's readings are settled at start: there is no change to tell.
void X11Desktop::set_capabilities_listener(std::function<void()>) {}

bool X11Desktop::open_address(std::string_view address) {
    return run_opener(address);
}

// Nothing of ours lives outside the process: the display connection goes with it.
void X11Desktop::shutdown() {}

}  // namespace platform::x11
