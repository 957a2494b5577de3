#pragma once
// Whether the session's screen is locked, as the session tells it over D-Bus: the screen saver
// service (org.freedesktop.ScreenSaver.GetActive on the session bus) or logind (LockedHint of the
// caller's session on the system bus). Either saying so counts; neither answering means unlocked.
//
// A worker thread, started by the first question, asks every couple of seconds with short
// time-outs and keeps its bus connections; readers only load the last answer, so no caller ever
// waits on a bus beyond the first question's short grace period.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/desktop/poller.hpp"

namespace platform::dbus {
class Bus;
}

namespace platform::x11 {

class SessionLock {
  public:
    struct Options {
        std::optional<std::string> session_bus;  // D-Bus addresses; none: not asked
        std::optional<std::string> system_bus;
        std::chrono::milliseconds call_timeout{90};
        std::chrono::milliseconds refresh_every{2000};
        std::chrono::milliseconds first_wait{200};
    };
    // The buses of this session: $DBUS_SESSION_BUS_ADDRESS (never an autolaunch address, which
    // would start a bus), else $XDG_RUNTIME_DIR/bus when it exists; $DBUS_SYSTEM_BUS_ADDRESS, else
    // the standard system bus socket.
    static Options from_environment();

    explicit SessionLock(Options options);
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    bool locked();

  private:
    const Options options_;
    std::atomic<bool> locked_{false};
    dbus::Poller poller_;
    std::unique_ptr<dbus::Bus> session_;
    std::unique_ptr<dbus::Bus> system_;
};

}  // namespace platform::x11
