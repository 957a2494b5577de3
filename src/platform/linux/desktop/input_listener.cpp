#include "platform/linux/desktop/input_listener.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/desktop/x_connection.hpp"

namespace platform::x11 {
namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr std::int64_t ONE_DAY_NS = 86'400'000'000'000;

// Raw events are delivered only to the root window. Master devices aggregate every slave, so
// one event arrives per physical action.
bool select_raw_events(Display* display) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    return XISelectEvents(display, DefaultRootWindow(display), &mask, 1) == Success;
}

// Button 1 is the primary (left) button, 3 the secondary, 4-7 the wheel in its four directions.
std::optional<InputEvent> button_kind(int button) {
    if (button == 1) return InputEvent::left_mouse_down;
    if (button == 3) return InputEvent::right_mouse_down;
    if (button >= 4 && button <= 7) return InputEvent::scroll_wheel;
    return std::nullopt;
}

// Valuators 0 and 1 move the pointer; a motion with neither (smooth scrolling, pressure) is not
// a mouse movement.
bool moves_pointer(const XIRawEvent& raw) {
    const int bits = raw.valuators.mask_len * 8;
    for (int axis = 0; axis < 2 && axis < bits; ++axis) {
        if (XIMaskIsSet(raw.valuators.mask, axis)) return true;
    }
    return false;
}

}  // namespace

InputListener::InputListener(std::string display_name, std::chrono::milliseconds retry_after)
    : display_name_(std::move(display_name)), retry_after_(retry_after) {
    const std::int64_t never = now_ns() - ONE_DAY_NS;
    for (auto& last : last_ns_) last.store(never, std::memory_order_relaxed);
    if (display_name_.empty()) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wake_read_ = fds[0];
    wake_write_ = fds[1];
    thread_ = std::thread([this] { run(); });
}

InputListener::~InputListener() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (wake_write_ >= 0) {
        const char byte = 1;
        (void)!write(wake_write_, &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (wake_read_ >= 0) close(wake_read_);
    if (wake_write_ >= 0) close(wake_write_);
}

double InputListener::seconds_since(InputEvent type) const {
    const std::int64_t last =
        last_ns_[static_cast<std::size_t>(type)].load(std::memory_order_relaxed);
    const std::int64_t elapsed = now_ns() - last;
    return elapsed > 0 ? static_cast<double>(elapsed) / 1e9 : 0.0;
}

bool InputListener::wait_until_listening(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return listening_; });
}

void InputListener::stamp(InputEvent type) {
    last_ns_[static_cast<std::size_t>(type)].store(now_ns(), std::memory_order_relaxed);
}

void InputListener::set_listening(bool value) {
    {
        std::lock_guard lock(mutex_);
        listening_ = value;
    }
    changed_.notify_all();
}

bool InputListener::wait_for_stop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return stopping_; });
}

void InputListener::run() noexcept {
    constexpr auto FOREVER = std::chrono::hours(24 * 365);
    try {
        while (true) {
            bool broken = false;
            const Outcome outcome = connect_and_listen(broken);
            set_listening(false);
            // While the process exits, Xlib is left alone to the end.
            if (outcome == Outcome::exiting) wait_for_stop(FOREVER);
            if (outcome == Outcome::stopped || outcome == Outcome::exiting) return;
            // A server without XInput2 will not grow it: wait only for the end.
            if (wait_for_stop(outcome == Outcome::unsupported ? FOREVER : retry_after_)) return;
        }
    } catch (...) {
        set_listening(false);
    }
}

// `broken` is the connection's I/O error flag: it outlives the connection, which is left open
// when the process exits.
InputListener::Outcome InputListener::connect_and_listen(bool& broken) {
    Display* display = nullptr;
    {
        XAccess access;
        if (!access) return Outcome::exiting;
        display = open_adopted_display(display_name_, &broken);
    }
    if (!display) return Outcome::broken;
    const Outcome outcome = listen(display, broken);
    if (outcome == Outcome::exiting) return outcome;
    XAccess access;
    if (!access) return Outcome::exiting;
    close_adopted_display(display);
    return outcome;
}

InputListener::Outcome InputListener::listen(Display* display, const bool& broken) {
    int opcode = 0;
    {
        XAccess access;
        if (!access) return Outcome::exiting;
        int first_event = 0, first_error = 0;
        int major = 2, minor = 2;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error) ||
            XIQueryVersion(display, &major, &minor) != Success || !select_raw_events(display)) {
            return broken ? Outcome::broken : Outcome::unsupported;
        }
        XSync(display, False);
        if (broken) return Outcome::broken;
    }
    set_listening(true);
    while (true) {
        {
            XAccess access;
            if (!access) return Outcome::exiting;
            while (!broken && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                XGenericEventCookie& cookie = event.xcookie;
                if (cookie.type != GenericEvent || cookie.extension != opcode ||
                    !XGetEventData(display, &cookie)) {
                    continue;
                }
                const auto& raw = *static_cast<const XIRawEvent*>(cookie.data);
                // The key's code (raw.detail of a key event) is never looked at.
                if (cookie.evtype == XI_RawKeyPress) {
                    stamp(InputEvent::key_down);
                } else if (cookie.evtype == XI_RawMotion && moves_pointer(raw)) {
                    stamp(InputEvent::mouse_moved);
                } else if (cookie.evtype == XI_RawButtonPress) {
                    if (auto kind = button_kind(raw.detail)) stamp(*kind);
                }
                XFreeEventData(display, &cookie);
            }
        }
        if (broken) return Outcome::broken;
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_read_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return Outcome::broken;
        if (fds[1].revents) return Outcome::stopped;
        // A hang-up that Xlib has not noticed yet is noticed by its next read.
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            XAccess access;
            if (!access) return Outcome::exiting;
            if (XPending(display) == 0 && !broken) return Outcome::broken;
        }
    }
}

}  // namespace platform::x11
