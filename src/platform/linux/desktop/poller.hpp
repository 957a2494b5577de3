#pragma once
// A worker thread that asks the session's services the same questions over and over, so that
// readers only ever load the last answer: no caller waits on a bus beyond the first question's
// short grace period. Its cancellable ends any call in flight when it stops.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct _GCancellable;

namespace platform::dbus {

class Poller {
  public:
    struct Timing {
        std::chrono::milliseconds call_timeout{90};
        std::chrono::milliseconds refresh_every{2000};
        std::chrono::milliseconds first_wait{200};
    };

    explicit Poller(Timing timing);
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Starts the thread on the first call (later calls do nothing): `round` runs at once and
    // then every refresh period until stop(). It must not throw.
    void start(std::function<void()> round);
    // Waits at most the grace period for the first round to end.
    void wait_first();
    // Stops the thread and waits for it; the owner calls it before what `round` uses goes.
    void stop();

    _GCancellable* cancellable() const { return cancellable_; }
    int timeout_ms() const { return static_cast<int>(timing_.call_timeout.count()); }

  private:
    void run(const std::function<void()>& round) noexcept;

    const Timing timing_;
    _GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool answered_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace platform::dbus
