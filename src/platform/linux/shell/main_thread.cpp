#include "platform/linux/shell/main_thread.hpp"

#include <glib.h>

#include <exception>

#include "support/log.hpp"

namespace platform::gtk {
namespace {

void log_error(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        mirt::log::get(mirt::log::LIB)->error("main-thread task failed: {}", e.what());
    } catch (...) {
        mirt::log::get(mirt::log::LIB)->error("main-thread task failed");
    }
}

}  // namespace

void MainThread::log_failure(std::exception_ptr error) {
    log_error(error);
}

// Never destroyed: tasks still queued when the process exits may refer to objects that are
// already gone.
MainThread& main_thread() {
    static auto* instance = new MainThread;
    return *instance;
}

void MainThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(tasks_mutex_);
        tasks_.push_back(std::move(task));
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, run_next, this, nullptr);
}

int MainThread::run_next(void* self) {
    auto& thread = *static_cast<MainThread*>(self);
    std::function<void()> task;
    {
        std::lock_guard lock(thread.tasks_mutex_);
        if (thread.tasks_.empty()) return G_SOURCE_REMOVE;
        task = std::move(thread.tasks_.front());
        thread.tasks_.pop_front();
    }
    try {
        task();
    } catch (...) {
        log_error(std::current_exception());
    }
    return G_SOURCE_REMOVE;
}

}  // namespace platform::gtk
