#pragma once
// Idle time in a GNOME session, where Mutter tells it only over D-Bus
// (org.gnome.Mutter.IdleMonitor on the session bus). Nothing is polled while nobody uses the
// machine: a worker thread runs its own main loop and follows two of the monitor's watches
// (its WatchFired signal). A user-active watch says when input comes after a quiet spell; an
// idle watch says when a short quiet spell has passed since the last input, which dates that
// input. The idle time itself (GetIdletime) is asked when Mutter appears, when an idle watch
// fires that does not end a run of input, and every few seconds while input goes on, since
// Mutter holds its idle watches back while an application inhibits idleness.
//
// Readers never wait on the bus. When Mutter stops answering (or leaves the bus) the reading is
// gone, not frozen, and the owner is told either way; a Mutter that owns its name but does not
// answer is asked again after a while.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::dbus {
class LoopThread;
}

namespace platform::wayland {

class MutterIdle {
  public:
    using Clock = std::chrono::steady_clock;
    struct Timing {
        std::chrono::milliseconds call_timeout{1000};
        std::chrono::milliseconds first_wait{1000};  // for the first answer, at construction
        // The idle watch's interval: while it has not fired since the last input, input came
        // less than this long ago.
        std::chrono::milliseconds quiet_after{1000};
        // While input goes on: how often the idle time itself is asked.
        std::chrono::milliseconds recheck_every{5000};
        // The first retry of a bus or a Mutter that did not answer; each next one waits twice
        // as long, up to a minute.
        std::chrono::milliseconds retry_after{1000};
    };

    // No bus: never answers.
    MutterIdle(std::optional<std::string> session_bus, Timing timing);
    ~MutterIdle();
    MutterIdle(const MutterIdle&) = delete;
    MutterIdle& operator=(const MutterIdle&) = delete;

    // Whether Mutter answers (the first answer is awaited briefly at construction); from then
    // on `changed` is called (on the worker thread, with the new state) each time that turns,
    // so that no turn falls between the two.
    bool answering_and_follow(std::function<void(bool answering)> changed);
    // Seconds since the last input as of `now`; none while Mutter does not answer.
    std::optional<double> seconds_since_input(Clock::time_point now) const;

    // What the worker has learnt: when input last came, and whether it may still be going on
    // (no idle watch has fired since).
    struct Reading {
        Clock::time_point last_input;
        bool input_going_on = false;
    };
    // The worker's side, on its thread only; public only for its callbacks.
    struct Worker;

  private:
    // Publishes the worker's reading (none: Mutter does not answer) and tells the owner when
    // it turns between some and none; the first call ends the construction's wait.
    void publish(std::optional<Reading> reading);

    const Timing timing_;
    std::unique_ptr<Worker> worker_;
    mutable std::mutex mutex_;
    std::condition_variable settled_cv_;
    bool settled_ = false;
    std::optional<Reading> reading_;
    std::function<void(bool)> changed_;
    std::unique_ptr<dbus::LoopThread> loop_;  // last: its thread stops before the rest goes
};

}  // namespace platform::wayland
