#include "platform/linux/desktop/wayland/idle.hpp"

#include <wayland-client.h>

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"

namespace platform::wayland {
namespace {

IdleWatch& self(void* data) {
    return *static_cast<IdleWatch*>(data);
}

void on_ext_idled(void* data, ext_idle_notification_v1*) {
    self(data).idled(IdleWatch::Clock::now());
}
void on_ext_resumed(void* data, ext_idle_notification_v1*) {
    self(data).resumed();
}
const ext_idle_notification_v1_listener EXT_LISTENER = {
    .idled = on_ext_idled,
    .resumed = on_ext_resumed,
};

void on_kde_idle(void* data, org_kde_kwin_idle_timeout*) {
    self(data).idled(IdleWatch::Clock::now());
}
void on_kde_resumed(void* data, org_kde_kwin_idle_timeout*) {
    self(data).resumed();
}
const org_kde_kwin_idle_timeout_listener KDE_LISTENER = {
    .idle = on_kde_idle,
    .resumed = on_kde_resumed,
};

}  // namespace

IdleWatch::IdleWatch(wl_seat* seat, ext_idle_notifier_v1* notifier, org_kde_kwin_idle* kde_idle) {
    const auto quiet = static_cast<std::uint32_t>(QUIET.count());
    if (notifier) {
        notification_ = ext_idle_notifier_v1_get_idle_notification(notifier, quiet, seat);
        ext_idle_notification_v1_add_listener(notification_, &EXT_LISTENER, this);
    } else if (kde_idle) {
        timeout_ = org_kde_kwin_idle_get_idle_timeout(kde_idle, seat, quiet);
        org_kde_kwin_idle_timeout_add_listener(timeout_, &KDE_LISTENER, this);
    }
}

// Runs after the dispatch thread has stopped.
IdleWatch::~IdleWatch() {
    if (notification_) ext_idle_notification_v1_destroy(notification_);
    if (timeout_) org_kde_kwin_idle_timeout_release(timeout_);
}

double IdleWatch::seconds_since_input(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    if (!idle_) return 0.0;
    // The compositor speaks after QUIET without input: the last input was that much earlier.
    return std::chrono::duration<double>(now - idle_since_ + QUIET).count();
}

void IdleWatch::idled(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    idle_ = true;
    idle_since_ = now;
}

void IdleWatch::resumed() {
    std::lock_guard lock(mutex_);
    idle_ = false;
}

}  // namespace platform::wayland
