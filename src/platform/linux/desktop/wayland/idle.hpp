#pragma once
// Idle and activity time as the compositor tells it: a notification that fires after a short
// quiet spell and again when input resumes, through ext-idle-notify (the standard protocol) or
// org_kde_kwin_idle (KWin and older wlroots compositors). Neither says which input it was, so
// this gives activity time only, never counts.

#include <chrono>
#include <mutex>

struct wl_seat;
struct ext_idle_notifier_v1;
struct ext_idle_notification_v1;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;

namespace platform::wayland {

class IdleWatch {
  public:
    using Clock = std::chrono::steady_clock;
    // How long input must pause before the compositor says so: the resolution of the readings.
    static constexpr std::chrono::milliseconds QUIET{1000};

    // Exactly one of the two notifiers is used; ext-idle-notify when both are given.
    IdleWatch(wl_seat* seat, ext_idle_notifier_v1* notifier, org_kde_kwin_idle* kde_idle);
    ~IdleWatch();
    IdleWatch(const IdleWatch&) = delete;
    IdleWatch& operator=(const IdleWatch&) = delete;

    // Seconds since the last input: 0 while input keeps coming, else the quiet spell so far.
    double seconds_since_input(Clock::time_point now) const;

    // ---- protocol callbacks (dispatch thread) --------------------------------------------
    void idled(Clock::time_point now);
    void resumed();

  private:
    ext_idle_notification_v1* notification_ = nullptr;
    org_kde_kwin_idle_timeout* timeout_ = nullptr;
    mutable std::mutex mutex_;
    bool idle_ = false;
    Clock::time_point idle_since_{};
};

}  // namespace platform::wayland
