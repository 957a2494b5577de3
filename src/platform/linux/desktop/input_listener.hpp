#pragma once
// Watches the session's raw input (XInput2 raw events on the root window, on a connection of its
// own) and keeps, per kind of event, only the monotonic time it last happened. Key codes, button
// numbers beyond their kind, and pointer positions are never kept.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/desktop.hpp"

struct _XDisplay;

namespace platform::x11 {

class InputListener {
  public:
    // Before the first event of a kind, the last one counts as one day before the listener was
    // made: the reading is then always at or above the longest idle threshold, and it grows the
    // way a real counter does. `display_name` empty: no thread, every reading stays like that.
    explicit InputListener(std::string display_name,
                           std::chrono::milliseconds retry_after = std::chrono::seconds(5));
    ~InputListener();
    InputListener(const InputListener&) = delete;
    InputListener& operator=(const InputListener&) = delete;

    double seconds_since(InputEvent type) const;
    // Whether the listener receives events (it reconnects when the server comes back).
    bool wait_until_listening(std::chrono::milliseconds timeout);

  private:
    enum class Outcome { stopped, exiting, broken, unsupported };
    void run() noexcept;
    Outcome connect_and_listen(bool& broken);
    Outcome listen(_XDisplay* display, const bool& broken);
    bool wait_for_stop(std::chrono::milliseconds timeout);
    void stamp(InputEvent type);
    void set_listening(bool value);

    const std::string display_name_;
    const std::chrono::milliseconds retry_after_;
    std::array<std::atomic<std::int64_t>, 5> last_ns_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool listening_ = false;
    int wake_read_ = -1, wake_write_ = -1;
    std::thread thread_;
};

}  // namespace platform::x11
