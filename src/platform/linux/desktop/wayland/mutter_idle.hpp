#pragma once
// Idle time in a GNOME session, where Mutter tells it only over D-Bus
// (org.gnome.Mutter.IdleMonitor.GetIdletime on the session bus). A worker thread asks every
// second with short time-outs and keeps the last answer with the time it came; readers never
// wait on the bus. When Mutter stops answering, the reading is gone, not frozen.

#include <chrono>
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

    // Whether Mutter answered the last question (the first one is awaited briefly at start).
    bool answering() const;
    // Seconds since the last input as of `now`; none while Mutter does not answer.
    std::optional<double> seconds_since_input(Clock::time_point now) const;

  private:
    void ask();

    dbus::Poller poller_;
    std::unique_ptr<dbus::Bus> bus_;
    mutable std::mutex mutex_;
    std::optional<std::chrono::milliseconds> idle_;  // the last answer
    Clock::time_point answered_at_{};
};

}  // namespace platform::wayland
