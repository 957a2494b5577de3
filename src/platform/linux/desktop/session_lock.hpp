#pragma once
// Whether the session's screen is locked, as the session tells it over D-Bus: the screen saver
// service (org.freedesktop.ScreenSaver, its GetActive and ActiveChanged, on the session bus) or
// logind (LockedHint of the caller's session and its PropertiesChanged, on the system bus).
// Either saying so counts; neither answering means unlocked.
//
// A worker thread, started by the first question, runs its own main loop: it asks each service
// once when it appears on its bus and then only listens to the services' change signals, so
// an idle session costs no wake-ups. A bus that cannot be reached (or goes away) is tried again
// now and then. Readers only load the last answer, so no caller ever waits on a bus beyond the
// first question's short grace period.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::dbus {
class LoopThread;
}

namespace platform::x11 {

class SessionLock {
  public:
    struct Options {
        std::optional<std::string> session_bus;  // D-Bus addresses; none: not asked
        std::optional<std::string> system_bus;
        std::chrono::milliseconds call_timeout{90};
        // The first retry of a bus that could not be reached; each next one waits twice as
        // long, up to a minute.
        std::chrono::milliseconds reconnect_after{2000};
        std::chrono::milliseconds first_wait{200};
    };
    // The buses of this session: platform::session_bus_address(); $DBUS_SYSTEM_BUS_ADDRESS, else
    // the standard system bus socket.
    static Options from_environment();

    explicit SessionLock(Options options);
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    bool locked();

    // One service's side, run on the worker thread; public only for the worker's callbacks.
    struct Watch;

  private:
    void start();
    void settled();

    const Options options_;
    std::unique_ptr<Watch> screensaver_;
    std::unique_ptr<Watch> logind_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    int unsettled_ = 2;  // watches that have not given their first answer yet
    std::unique_ptr<dbus::LoopThread> loop_;
};

}  // namespace platform::x11
