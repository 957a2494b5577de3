#pragma once
// Carries work to the thread that runs the GLib main loop. Posting never blocks; a call with a
// result waits for it, unless the loop has ended for good, when it gets the given fallback.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace platform::gtk {

class MainThread {
  public:
    // The calling thread becomes the main thread.
    void bind_current() { id_ = std::this_thread::get_id(); }
    bool is_current() const { return std::this_thread::get_id() == id_; }

    // Queues a task for the main loop (also from the main thread itself). Exceptions the task
    // throws are logged and dropped.
    void post(std::function<void()> task);

    // Runs `fn` on the main thread and returns its result; runs it at once on the main thread.
    template <typename R>
    R call(std::function<R()> fn, R fallback) {
        if (is_current()) return fn();
        auto slot = std::make_shared<std::optional<R>>();
        {
            std::lock_guard lock(mutex_);
            if (closed_) return fallback;
        }
        post([this, slot, fn = std::move(fn), fallback]() mutable {
            R result = fallback;
            try {
                result = fn();
            } catch (...) {
                log_failure(std::current_exception());
            }
            std::lock_guard lock(mutex_);
            *slot = std::move(result);
            done_.notify_all();
        });
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return slot->has_value() || closed_; });
        return slot->has_value() ? std::move(**slot) : fallback;
    }

    // The loop runs (again): calls wait for their results.
    void open() {
        std::lock_guard lock(mutex_);
        closed_ = false;
    }
    // The loop has ended: waiting callers get their fallback from now on.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        done_.notify_all();
    }

  private:
    static void log_failure(std::exception_ptr error);
    static int run_next(void* self);

    std::thread::id id_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable done_;
    bool closed_ = false;
    // Tasks wait here rather than in GLib's sources, so that handing them over is ordered by a
    // lock of ours; one idle source is added per task and runs the oldest.
    std::mutex tasks_mutex_;
    std::deque<std::function<void()>> tasks_;
};

// The process's one main thread (GTK allows one).
MainThread& main_thread();

}  // namespace platform::gtk
