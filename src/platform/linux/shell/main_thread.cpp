#include "platform/linux/shell/main_thread.hpp"

#include <glib.h>

#include <exception>

#include "mirt/support/log.hpp"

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

gboolean run_task(gpointer data) {
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
        log_error(std::current_exception());
    }
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void MainThread::log_failure(std::exception_ptr error) {
    log_error(error);
}

MainThread& main_thread() {
    static MainThread instance;
    return instance;
}

void MainThread::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                    free_task);
}

}  // namespace platform::gtk
