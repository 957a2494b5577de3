#include "mirt/recording/activity_sampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "mirt/recording/activity_policy.hpp"
#include "mirt/recording/window/probe.hpp"
#include "support/detached.hpp"
#include "support/log.hpp"

namespace mirt::recording {
namespace {

using namespace std::chrono_literals;
using platform::InputEvent;

constexpr auto FAST_POLL = 200ms;
constexpr auto NORMAL_POLL = 1000ms;
constexpr auto UNAVAILABLE_POLL = 5000ms;
constexpr double RECENT_INPUT_SECS = 2.0;
constexpr double KEY_EDGE_SECS = 0.35;
constexpr double MOUSE_SAMPLE_POINTS = 0.5;
constexpr double EMIT_EVERY_SECS = 10.0;
constexpr std::int64_t CLOCK_JUMP_SECS = 91;

std::int64_t epoch_ms(support::WallTime when) {
    return std::chrono::floor<std::chrono::milliseconds>(when).time_since_epoch().count();
}

}  // namespace

struct Sampler::Counters {
    double key = 0.0;
    double others = 0.0;  // the most recent of mouse moved, left and right down, scroll
};

SamplerClock SamplerClock::real() {
    return {support::wall_now, std::chrono::steady_clock::now,
            [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

std::string bucket_start_rfc3339(support::WallTime now) {
    // Cut the instant itself, read in its own offset: the local fields alone are ambiguous in
    // the repeated hour and missing in the skipped one.
    const auto fields = support::local_fields(now);
    auto start = now - std::chrono::minutes(fields.minute % 5) -
                 std::chrono::seconds(fields.second) - std::chrono::nanoseconds(fields.nanosecond);
    const auto offset = support::utc_offset(now);
    if (support::utc_offset(start) != offset) {
        // The offset changed inside these five minutes and the boundary was skipped: the
        // bucket starts at the first instant that shows the current offset.
        auto before = std::chrono::floor<std::chrono::seconds>(start);
        auto after = std::chrono::floor<std::chrono::seconds>(now);
        while (after - before > std::chrono::seconds(1)) {
            auto middle = before + (after - before) / 2;
            (support::utc_offset(middle) == offset ? after : before) = middle;
        }
        start = after;
    }
    return support::format_rfc3339_local(start);
}

std::string bucket_start_now_rfc3339() {
    return bucket_start_rfc3339(support::wall_now());
}

ActivityBucket make_bucket(const SamplerState& state) {
    ActivityBucket bucket;
    bucket.bucket_start = state.bucket_start;
    bucket.tracked_seconds = static_cast<std::int64_t>(std::floor(state.tracked_seconds));
    bucket.active_seconds = std::max<std::int64_t>(
        bucket.tracked_seconds - static_cast<std::int64_t>(std::floor(state.idle_seconds)), 0);
    bucket.keyboard_count = static_cast<std::int64_t>(state.keyboard.size());
    bucket.mouse_count = static_cast<std::int64_t>(state.mouse.size());
    bucket.mouse_total_distance = state.mouse_total_distance;
    bucket.activity_rate = bucket::activity_rate(bucket.tracked_seconds, bucket.active_seconds,
                                                 bucket.keyboard_count, bucket.mouse_count);
    bucket.bot_risk_score = bot_risk_score(state.keyboard, state.mouse);
    return bucket;
}

void flush_state(const BucketCallback& on_bucket, const SamplerState& state) {
    on_bucket(make_bucket(state));
}

Sampler::Sampler(platform::Desktop& desktop, std::shared_ptr<const std::atomic<bool>> recording,
                 BucketCallback on_bucket, SamplerClock clock,
                 std::shared_ptr<activity_policy::IdleThreshold> idle_threshold)
    : desktop_(desktop),
      recording_(std::move(recording)),
      on_bucket_(std::move(on_bucket)),
      clock_(std::move(clock)),
      idle_threshold_(std::move(idle_threshold)) {
    state_.bucket_start = bucket_start_rfc3339(clock_.wall());
}

Sampler::Counters Sampler::read_counters() {
    Counters c;
    c.key = desktop_.seconds_since_last_event(InputEvent::key_down);
    c.others = std::min({desktop_.seconds_since_last_event(InputEvent::mouse_moved),
                         desktop_.seconds_since_last_event(InputEvent::left_mouse_down),
                         desktop_.seconds_since_last_event(InputEvent::right_mouse_down),
                         desktop_.seconds_since_last_event(InputEvent::scroll_wheel)});
    return c;
}

bool Sampler::recording_on() const {
    return recording_->load(std::memory_order_relaxed);
}

std::chrono::milliseconds Sampler::choose_interval() {
    const bool recording = recording_on();
    const bool unavailable = window::screen_unavailable(desktop_);
    const auto counters = read_counters();
    const bool recent = counters.key < RECENT_INPUT_SECS || counters.others < RECENT_INPUT_SECS;
    if (recording && !unavailable && recent) return FAST_POLL;
    return unavailable ? UNAVAILABLE_POLL : NORMAL_POLL;
}

bool Sampler::clock_jumped(support::WallTime wall, std::chrono::steady_clock::time_point mono) {
    auto previous = std::exchange(previous_, std::pair{wall, mono});
    if (!previous) return false;
    // Whole seconds each, cut toward zero, so sub-second jitter never adds up to a jump. A
    // step back is as much a jump as one forward; a suspend stops only the monotonic clock.
    auto wall_secs = std::chrono::duration_cast<std::chrono::seconds>(wall - previous->first);
    auto mono_secs = std::chrono::duration_cast<std::chrono::seconds>(mono - previous->second);
    return std::abs(wall_secs.count() - mono_secs.count()) >= CLOCK_JUMP_SECS;
}

bool Sampler::tick_is_active() {
    if (!recording_on() || window::screen_unavailable(desktop_)) return false;
    // The product's own window is never counted. Asked only while recording: the window
    // probe is the tick's dearest step.
    auto front = window::probe_front_window(desktop_);
    return !(front && activity_policy::is_product(*front));
}

void Sampler::reset(std::string bucket_start) {
    state_.bucket_start = std::move(bucket_start);
    state_.keyboard.clear();
    state_.mouse.clear();
    state_.tracked_seconds = 0.0;
    state_.idle_seconds = 0.0;
    state_.mouse_total_distance = 0.0;
    state_.last_key_idle = 0.0;
    state_.since_emit = 0.0;
    state_.last_key_ms.reset();
}

bool Sampler::roll_over_or_count(support::WallTime wall, double tick_length) {
    auto current = bucket_start_rfc3339(wall);
    if (current == state_.bucket_start) {
        state_.tracked_seconds += tick_length;
        return false;
    }
    flush_state(on_bucket_, state_);
    reset(std::move(current));
    state_.tracked_seconds = tick_length;
    return true;
}

void Sampler::count_mouse(support::WallTime wall) {
    auto [x, y] = desktop_.cursor_position().value_or(std::pair{0.0, 0.0});
    double dx = 0.0, dy = 0.0, distance = 0.0;
    if (state_.last_mouse) {
        dx = x - state_.last_mouse->first;
        dy = y - state_.last_mouse->second;
        distance = std::sqrt(dx * dx + dy * dy);
    }
    state_.last_mouse = std::pair{x, y};
    state_.mouse_total_distance += distance;
    if (distance > MOUSE_SAMPLE_POINTS) {
        state_.mouse.push_back({support::format_rfc3339_local(wall), x, y, dx, dy, distance});
    }
}

void Sampler::count_keyboard(support::WallTime wall, double key_idle) {
    // A press is the edge where the counter drops below the threshold: holding or typing
    // continuously keeps it low and counts once.
    if (key_idle < KEY_EDGE_SECS && !(state_.last_key_idle < KEY_EDGE_SECS)) {
        auto now_ms = epoch_ms(wall);
        std::int64_t interval = state_.last_key_ms ? now_ms - *state_.last_key_ms : 0;
        state_.last_key_ms = now_ms;
        state_.keyboard.push_back({support::format_rfc3339_local(wall), "*", interval});
    }
    state_.last_key_idle = key_idle;
}

void Sampler::announce_continuation() {
    // After a clock step or a step back over a boundary the fresh bucket may carry a start the
    // engine already holds. Its first snapshot goes out at once, still (nearly) empty, so the
    // engine sees the figures drop and adds what follows to what it holds instead of
    // replacing it.
    flush_state(on_bucket_, state_);
}

void Sampler::advance_emission(double tick_length) {
    state_.since_emit += tick_length;
    if (state_.since_emit >= EMIT_EVERY_SECS) {
        flush_state(on_bucket_, state_);
        state_.since_emit = 0.0;
    }
}

void Sampler::tick() {
    const double threshold = idle_threshold_->for_tick();
    last_interval_ = choose_interval();
    clock_.sleep(last_interval_);
    const auto wall = clock_.wall();
    const bool went_back = previous_ && wall < previous_->first;
    if (clock_jumped(wall, clock_.monotonic())) {
        flush_state(on_bucket_, state_);
        reset(bucket_start_rfc3339(wall));
        announce_continuation();
        return;
    }
    const double tick_length = static_cast<double>(last_interval_.count()) / 1000.0;
    if (!tick_is_active()) {
        advance_emission(tick_length);
        return;
    }
    if (roll_over_or_count(wall, tick_length) && went_back) announce_continuation();
    const auto counters = read_counters();
    count_mouse(wall);
    count_keyboard(wall, counters.key);
    if (counters.key >= threshold && counters.others >= threshold) {
        state_.idle_seconds += tick_length;
    }
    advance_emission(tick_length);
}

void start_activity_sampler(platform::Desktop& desktop,
                            std::shared_ptr<const std::atomic<bool>> recording,
                            BucketCallback on_bucket,
                            std::shared_ptr<activity_policy::IdleThreshold> idle_threshold) {
    auto run = [&desktop, recording = std::move(recording), on_bucket = std::move(on_bucket),
                idle_threshold = std::move(idle_threshold)] {
        Sampler sampler(desktop, recording, on_bucket, SamplerClock::real(), idle_threshold);
        for (;;) {
            try {
                sampler.tick();
            } catch (const std::exception& e) {
                log::get(log::RECORDER)->error("sampler: tick failed: {}", e.what());
                std::this_thread::sleep_for(NORMAL_POLL);
            } catch (...) {
                log::get(log::RECORDER)->error("sampler: tick failed");
                std::this_thread::sleep_for(NORMAL_POLL);
            }
        }
    };
    if (auto started = support::spawn_detached(std::move(run)); !started) {
        log::get(log::RECORDER)
            ->critical("sampler: could not start its thread: {}", started.error());
        std::abort();
    }
}

}  // namespace mirt::recording
