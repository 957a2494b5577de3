#pragma once
// Idle time in a GNOME session, where Mutter tells it only over D-Bus
// (org.gnome.Mutter.IdleMonitor.GetIdletime on the session bus). A worker thread asks every
// second and keeps the last answer with the time it came; readers never wait on the bus. When
// Mutter stops answering, the reading is gone, not frozen, and the owner is told either way.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/desktop/poller.hpp"

namespace platform::dbus {
class Bus;
}

namespace platform::wayland {

class MutterIdle {
  public:
    using Clock = std::chrono::steady_clock;

    // No bus: never answers.
    MutterIdle(std::optional<std::string> session_bus, dbus::Poller::Timing timing);
    ~MutterIdle();
    MutterIdle(const MutterIdle&) = delete;
    MutterIdle& operator=(const MutterIdle&) = delete;

    // Whether Mutter answered the last question (the first one is awaited briefly at start);
    // from then on `changed` is called (on the worker thread, with the new state) each time that
    // turns, so that no turn falls between the two.
    bool answering_and_follow(std::function<void(bool answering)> changed);
    // Seconds since the last input as of `now`; none while Mutter does not answer.
    std::optional<double> seconds_since_input(Clock::time_point now) const;

  private:
    void ask();

    dbus::Poller poller_;
    std::unique_ptr<dbus::Bus> bus_;
    mutable std::mutex mutex_;
    std::optional<std::chrono::milliseconds> idle_;  // the last answer
    std::function<void(bool)> changed_;
    Clock::time_point answered_at_{};
};

}  // namespace platform::wayland
