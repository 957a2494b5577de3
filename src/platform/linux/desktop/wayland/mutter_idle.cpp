#include "platform/linux/desktop/wayland/mutter_idle.hpp"

#include "platform/linux/desktop/bus.hpp"

namespace platform::wayland {

MutterIdle::MutterIdle(std::optional<std::string> session_bus, dbus::Poller::Timing timing)
    : poller_(timing),
      bus_(std::make_unique<dbus::Bus>(std::move(session_bus), poller_.cancellable())) {
    poller_.start([this] { ask(); });
    poller_.wait_first();
}

MutterIdle::~MutterIdle() {
    poller_.stop();
}

void MutterIdle::ask() {
    auto reply = bus_->call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                            "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, "(t)",
                            poller_.timeout_ms());
    std::optional<std::chrono::milliseconds> idle;
    if (reply) {
        guint64 milliseconds = 0;
        g_variant_get(reply.get(), "(t)", &milliseconds);
        idle = std::chrono::milliseconds(milliseconds);
    }
    std::function<void(bool)> changed;
    {
        std::lock_guard lock(mutex_);
        if (idle_.has_value() != idle.has_value()) changed = changed_;
        idle_ = idle;
        answered_at_ = Clock::now();
    }
    if (changed) changed(idle.has_value());
}

bool MutterIdle::answering_and_follow(std::function<void(bool answering)> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
    return idle_.has_value();
}

std::optional<double> MutterIdle::seconds_since_input(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    if (!idle_) return std::nullopt;
    // The quiet spell has gone on since the answer came, unless input came meanwhile, which the
    // next answer (a second later at most) tells.
    const auto since_answer = now > answered_at_ ? now - answered_at_ : Clock::duration::zero();
    return std::chrono::duration<double>(*idle_ + since_answer).count();
}

}  // namespace platform::wayland
