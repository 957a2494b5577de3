#include "platform/linux/desktop/poller.hpp"

#include <gio/gio.h>

namespace platform::dbus {

Poller::Poller(Timing timing) : timing_(timing), cancellable_(g_cancellable_new()) {}

Poller::~Poller() {
    stop();
    g_object_unref(cancellable_);
}

void Poller::start(std::function<void()> round) {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_) return;
    started_ = true;
    thread_ = std::thread([this, round = std::move(round)] { run(round); });
}

void Poller::wait_first() {
    std::unique_lock lock(mutex_);
    if (!answered_) changed_.wait_for(lock, timing_.first_wait, [this] { return answered_; });
}

void Poller::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    g_cancellable_cancel(cancellable_);
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Poller::run(const std::function<void()>& round) noexcept {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        round();
        lock.lock();
        answered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, timing_.refresh_every, [this] { return stopping_; });
    }
}

}  // namespace platform::dbus
