#pragma once
// The input activity sampler: polls the desktop's seconds-since-last-event counters and the
// cursor at an adaptive rate, detects key presses (never which key) and cursor movement while
// recording is on, and keeps five-minute buckets of local time. The open bucket goes to the
// callback about every 10 s of ticks, and a last time when it closes.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mirt/recording/activity_policy.hpp"
#include "mirt/recording/bucket.hpp"
#include "platform/desktop.hpp"
#include "support/time.hpp"

namespace mirt::recording {

using bucket::ActivityBucket;
using bucket::KeyboardEventSample;
using bucket::MouseEventSample;

struct SamplerState {
    std::optional<std::pair<double, double>> last_mouse;
    std::optional<std::int64_t> last_key_ms;  // epoch milliseconds
    std::string bucket_start;
    std::vector<KeyboardEventSample> keyboard;
    std::vector<MouseEventSample> mouse;
    double tracked_seconds = 0.0;
    double idle_seconds = 0.0;
    double mouse_total_distance = 0.0;
    double last_key_idle = 0.0;
    double since_emit = 0.0;
};

// Called on the sampler thread; posting may block it.
using BucketCallback = std::function<void(ActivityBucket)>;

// Time as the sampler sees it; tests drive it by hand.
struct SamplerClock {
    std::function<support::WallTime()> wall;
    std::function<std::chrono::steady_clock::time_point()> monotonic;
    std::function<void(std::chrono::milliseconds)> sleep;

    static SamplerClock real();
};

// How machine-like the input rhythm looks, 0.0..1.0: regular key intervals weigh 0.6, equal
// cursor steps 0.4. Fewer than 6 presses and 10 movement ticks score 0.0.
double bot_risk_score(std::span<const KeyboardEventSample> keyboard,
                      std::span<const MouseEventSample> mouse);

// The start of the five-minute bucket holding `now`, e.g. 2025-03-04T09:15:00+01:00, in the
// offset `now` itself shows; when the clocks changed after that boundary (a skipped hour), the
// first instant that shows the new offset.
std::string bucket_start_rfc3339(support::WallTime now);
std::string bucket_start_now_rfc3339();

ActivityBucket make_bucket(const SamplerState& state);
// Hands the bucket of `state` to the callback; the state is left as it was.
void flush_state(const BucketCallback& on_bucket, const SamplerState& state);

class Sampler {
  public:
    // `idle_threshold`: the run's threshold; a sampler of its own reads the environment's.
    Sampler(platform::Desktop& desktop, std::shared_ptr<const std::atomic<bool>> recording,
            BucketCallback on_bucket, SamplerClock clock,
            std::shared_ptr<activity_policy::IdleThreshold> idle_threshold =
                std::make_shared<activity_policy::IdleThreshold>());

    // One poll: sleep for the interval the last readings call for, then account the tick.
    void tick();

    const SamplerState& state() const { return state_; }
    std::chrono::milliseconds last_poll_interval() const { return last_interval_; }

  private:
    struct Counters;
    Counters read_counters();
    bool recording_on() const;
    std::chrono::milliseconds choose_interval();
    bool clock_jumped(support::WallTime wall, std::chrono::steady_clock::time_point mono);
    bool tick_is_active();
    void reset(std::string bucket_start);
    // True when the tick opened a new bucket.
    bool roll_over_or_count(support::WallTime wall, double tick_length);
    void announce_continuation();
    void count_mouse(support::WallTime wall);
    void count_keyboard(support::WallTime wall, double key_idle);
    void advance_emission(double tick_length);

    platform::Desktop& desktop_;
    std::shared_ptr<const std::atomic<bool>> recording_;
    BucketCallback on_bucket_;
    SamplerClock clock_;
    std::shared_ptr<activity_policy::IdleThreshold> idle_threshold_;
    SamplerState state_;
    std::optional<std::pair<support::WallTime, std::chrono::steady_clock::time_point>> previous_;
    std::chrono::milliseconds last_interval_{0};
};

// Starts the sampler on a detached thread with the real clock; it runs until the process ends.
// The desktop must outlive the process's threads.
void start_activity_sampler(platform::Desktop& desktop,
                            std::shared_ptr<const std::atomic<bool>> recording,
                            BucketCallback on_bucket,
                            std::shared_ptr<activity_policy::IdleThreshold> idle_threshold);

}  // namespace mirt::recording
