#pragma once
// Whether recording runs: the user's switch (off at every launch, never persisted) and a pause
// on top of it, for a while or until resumed. The sampler and the recorder read one shared
// boolean that is on only while the switch is on and no pause holds; a timed pause ends by
// itself. Everyone who shows the state (the tray, the pages) is told of every change.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/json.hpp"
#include "support/time.hpp"

namespace mirt::recording {

struct RecordingState {
    bool enabled = false;
    bool paused = false;
    std::optional<support::WallTime> paused_until{};  // none while paused until resumed

    bool recording() const { return enabled && !paused; }
    bool operator==(const RecordingState&) const = default;
};

// {"enabled": bool, "paused": bool, "pausedUntil": RFC 3339 local time or null}
support::Json to_json(const RecordingState& state);

class RecordingSwitch {
  public:
    using Clock = std::function<support::WallTime()>;
    using Listener = std::function<void(const RecordingState&)>;

    // The longest timed pause: a week. Longer is "until resumed".
    static constexpr std::chrono::minutes MAX_PAUSE{7 * 24 * 60};

    explicit RecordingSwitch(Clock now = support::wall_now);
    ~RecordingSwitch();
    RecordingSwitch(const RecordingSwitch&) = delete;
    RecordingSwitch& operator=(const RecordingSwitch&) = delete;

    // What the sampler and the recorder read.
    std::shared_ptr<std::atomic<bool>> recording() const { return recording_; }
    // On while a pause holds: nothing at all is posted then.
    std::shared_ptr<const std::atomic<bool>> paused() const { return paused_; }
    RecordingState state() const;

    // Switches recording on or off; either ends a pause.
    void set_enabled(bool enabled);
    // Pauses for `length`, or until resumed when none. Error when recording is off.
    std::expected<RecordingState, std::string> pause(
        std::optional<std::chrono::nanoseconds> length);
    RecordingState resume();
    // Ends a timed pause whose end has come. The switch's own timer calls it; tests with a
    // clock of their own call it after moving the clock.
    void refresh();

    // Listeners run on the thread that made the change (the timer's for a pause's end).
    void on_change(Listener listener);

  private:
    // Applies a change under the lock; tells the listeners after it when anything changed.
    void change(const std::function<void(RecordingState&)>& edit);
    void run_timer(std::stop_token stop);

    Clock now_;
    std::shared_ptr<std::atomic<bool>> recording_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    RecordingState state_;
    std::uint64_t generation_ = 0;  // counts changes, so the timer sees any of them
    std::vector<Listener> listeners_;
    std::jthread timer_;
};

}  // namespace mirt::recording
