#include "mirt/recording/switch.hpp"

#include <algorithm>

namespace mirt::recording {

using namespace std::chrono_literals;

support::Json to_json(const RecordingState& state) {
    support::Json json = support::Json::object();
    json["enabled"] = state.enabled;
    json["paused"] = state.paused;
    json["pausedUntil"] = state.paused_until
                              ? support::Json(support::format_rfc3339_local(*state.paused_until))
                              : support::Json(nullptr);
    return json;
}

RecordingSwitch::RecordingSwitch(Clock now)
    : now_(std::move(now)), timer_([this](std::stop_token stop) { run_timer(std::move(stop)); }) {}

RecordingSwitch::~RecordingSwitch() {
    timer_.request_stop();
}

RecordingState RecordingSwitch::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void RecordingSwitch::set_enabled(bool enabled) {
    change([enabled](RecordingState& state) { state = RecordingState{.enabled = enabled}; });
}

std::expected<RecordingState, std::string> RecordingSwitch::pause(
    std::optional<std::chrono::nanoseconds> length) {
    if (!state().enabled) return std::unexpected("Recording is off: there is nothing to pause");
    const auto until = length ? std::optional(now_() + *length) : std::nullopt;
    change([&](RecordingState& state) {
        state.paused = state.enabled;
        state.paused_until = state.enabled ? until : std::nullopt;
    });
    return state();
}

RecordingState RecordingSwitch::resume() {
    change([](RecordingState& state) {
        state.paused = false;
        state.paused_until.reset();
    });
    return state();
}

void RecordingSwitch::refresh() {
    const auto now = now_();
    change([now](RecordingState& state) {
        if (state.paused && state.paused_until && *state.paused_until <= now) {
            state.paused = false;
            state.paused_until.reset();
        }
    });
}

void RecordingSwitch::on_change(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void RecordingSwitch::change(const std::function<void(RecordingState&)>& edit) {
    std::vector<Listener> listeners;
    RecordingState after;
    {
        std::lock_guard lock(mutex_);
        RecordingState before = state_;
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

void RecordingSwitch::run_timer(std::stop_token stop) {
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
