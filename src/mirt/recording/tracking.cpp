#include "mirt/recording/tracking.hpp"

#include <algorithm>

namespace mirt::recording {

using namespace std::chrono_literals;

support::Json to_json(const TrackingState& state) {
    support::Json json = support::Json::object();
    json["enabled"] = state.enabled;
    json["paused"] = state.paused;
    json["pausedUntil"] = state.paused_until
                              ? support::Json(support::format_rfc3339_local(*state.paused_until))
                              : support::Json(nullptr);
    return json;
}

Tracking::Tracking(Clock now)
    : now_(std::move(now)), timer_([this](std::stop_token stop) { run_timer(std::move(stop)); }) {}

Tracking::~Tracking() {
    timer_.request_stop();
}

TrackingState Tracking::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void Tracking::set_enabled(bool enabled) {
    change([enabled](TrackingState& state) { state = TrackingState{.enabled = enabled}; });
}

std::expected<TrackingState, std::string> Tracking::pause(
    std::optional<std::chrono::nanoseconds> length) {
    if (!state().enabled) return std::unexpected("Recording is off: there is nothing to pause");
    const auto until = length ? std::optional(now_() + *length) : std::nullopt;
    change([&](TrackingState& state) {
        state.paused = state.enabled;
        state.paused_until = state.enabled ? until : std::nullopt;
    });
    return state();
}

TrackingState Tracking::resume() {
    change([](TrackingState& state) {
        state.paused = false;
        state.paused_until.reset();
    });
    return state();
}

void Tracking::refresh() {
    const auto now = now_();
    change([now](TrackingState& state) {
        if (state.paused && state.paused_until && *state.paused_until <= now) {
            state.paused = false;
            state.paused_until.reset();
        }
    });
}

void Tracking::on_change(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void Tracking::change(const std::function<void(TrackingState&)>& edit) {
    std::vector<Listener> listeners;
    TrackingState after;
    {
        std::lock_guard lock(mutex_);
        TrackingState before = state_;
        edit(state_);
        recording_->store(state_.recording(), std::memory_order_relaxed);
        paused_->store(state_.paused, std::memory_order_relaxed);
        if (state_ == before) return;
        ++generation_;
        after = state_;
        listeners = listeners_;
    }
    wake_.notify_all();
    for (const auto& listener : listeners) listener(after);
}

void Tracking::run_timer(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex_);
            const auto seen = generation_;
            auto changed = [&] { return generation_ != seen; };
            if (state_.paused && state_.paused_until) {
                // Woken at least twice a minute, so a step of the wall clock or a suspend
                // past the pause's end is noticed soon after.
                const auto left =
                    std::clamp<std::chrono::nanoseconds>(*state_.paused_until - now_(), 0ns, 30s);
                if (left > 0ns) wake_.wait_for(lock, stop, left, changed);
            } else {
                wake_.wait(lock, stop, changed);
            }
        }
        if (!stop.stop_requested()) refresh();
    }
}

}  // namespace mirt::recording
