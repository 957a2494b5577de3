#include "platform/linux/desktop/x_connection.hpp"

#include <X11/Xauth.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/linux/desktop/ewmh.hpp"

namespace platform::x11 {
namespace {

// Xlib's error handlers are process-wide, and its defaults end the process. Ours act only on
// displays this backend opened and pass every other display to whatever was installed before
// (GTK's, or Xlib's default).
// Never destroyed: the desktop's threads may still be inside Xlib while the process exits, and
// must still find their displays here (otherwise their errors reach Xlib's own handlers, which
// end the process).
struct Registry {
    std::mutex mutex;
    std::vector<_XDisplay*> displays;
};
Registry& registry() {
    static auto* instance = new Registry;
    return *instance;
}
XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_error_handler = nullptr;

bool is_adopted(Display* display) {
    std::lock_guard lock(registry().mutex);
    auto& displays = registry().displays;
    return std::find(displays.begin(), displays.end(), display) != displays.end();
}

int on_error(Display* display, XErrorEvent* event) {
    if (is_adopted(display) || !previous_error_handler) return 0;
    return previous_error_handler(display, event);
}

int on_io_error(Display* display) {
    // Returning lets Xlib go on to the display's exit handler, which marks it broken.
    if (is_adopted(display) || !previous_io_error_handler) return 0;
    return previous_io_error_handler(display);
}

// Never destroyed, like the registry: it is used while the process exits.
struct Gate {
    std::mutex mutex;
    std::condition_variable idle;
    int holders = 0;
    bool closed = false;
};
Gate& gate() {
    static auto* instance = new Gate;
    return *instance;
}

// Runs from std::exit, before shared libraries' destructors. A holder that does not come back
// within a second (a connection attempt to a remote display that does not answer) is not waited
// for: exiting must not hang.
void close_gate_for_exit() {
    auto& g = gate();
    std::unique_lock lock(g.mutex);
    g.closed = true;
    g.idle.wait_for(lock, std::chrono::seconds(1), [&] { return g.holders == 0; });
}

void on_io_error_exit(Display*, void* flag) {
    *static_cast<bool*>(flag) = true;
}

void install_handlers_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        previous_error_handler = XSetErrorHandler(on_error);
        previous_io_error_handler = XSetIOErrorHandler(on_io_error);
    });
}

}  // namespace

void adopt_display(_XDisplay* display, bool* io_error_flag) {
    install_handlers_once();
    {
        std::lock_guard lock(registry().mutex);
        registry().displays.push_back(display);
    }
    XSetIOErrorExitHandler(display, on_io_error_exit, io_error_flag);
}

void release_display(_XDisplay* display) {
    std::lock_guard lock(registry().mutex);
    // One entry only: a new connection may already have been given the same address.
    auto& displays = registry().displays;
    if (auto it = std::find(displays.begin(), displays.end(), display); it != displays.end()) {
        displays.erase(it);
    }
}

_XDisplay* open_adopted_display(const std::string& name, bool* io_error_flag) {
    if (name.empty()) return nullptr;
    install_handlers_once();
    Display* display = XOpenDisplay(name.c_str());
    if (display) adopt_display(display, io_error_flag);
    return display;
}

void close_adopted_display(_XDisplay* display) {
    if (!display) return;
    XCloseDisplay(display);
    release_display(display);
}

XAccess::XAccess() {
    static std::once_flag once;
    std::call_once(once, [] {
        // libXau frees its file-name buffer from an exit handler it registers on first use, and
        // exit handlers run last registered first: using it before ours is registered puts ours
        // ahead of it.
        XauFileName();
        std::atexit(close_gate_for_exit);
    });
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    granted_ = !g.closed;
    if (granted_) ++g.holders;
}

XAccess::~XAccess() {
    if (!granted_) return;
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    if (--g.holders == 0 && g.closed) g.idle.notify_all();
}

XConnection::XConnection(std::string display_name, std::chrono::milliseconds retry_after)
    : display_name_(std::move(display_name)), retry_after_(retry_after) {}

XConnection::~XConnection() {
    XAccess access;
    std::lock_guard lock(mutex_);
    if (access) drop();
}

Ewmh* XConnection::acquire() {
    if (ewmh_) return ewmh_.get();
    if (display_name_.empty()) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (last_attempt_ && now - *last_attempt_ < retry_after_) return nullptr;
    last_attempt_ = now;
    io_error_ = false;
    display_ = open_adopted_display(display_name_, &io_error_);
    if (!display_) return nullptr;
    ewmh_ = std::make_unique<Ewmh>(display_);
    if (io_error_) {
        drop();
        return nullptr;
    }
    return ewmh_.get();
}

void XConnection::drop() {
    ewmh_.reset();
    close_adopted_display(display_);
    display_ = nullptr;
}

}  // namespace platform::x11
