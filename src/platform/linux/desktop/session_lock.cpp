#include "platform/linux/desktop/session_lock.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/linux/desktop/bus.hpp"
#include "platform/linux/desktop/bus_thread.hpp"
#include "platform/session.hpp"

namespace platform::x11 {
namespace {

using dbus::VariantPtr;

std::optional<bool> screensaver_active(GDBusConnection* bus, int timeout_ms,
                                       GCancellable* cancellable) {
    auto reply = dbus::call(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                            "org.freedesktop.ScreenSaver", "GetActive", nullptr, "(b)", timeout_ms,
                            cancellable);
    if (!reply) return std::nullopt;
    gboolean active = FALSE;
    g_variant_get(reply.get(), "(b)", &active);
    return active != FALSE;
}

std::optional<bool> logind_locked_hint(GDBusConnection* bus, int timeout_ms,
                                       GCancellable* cancellable) {
    auto reply = dbus::call(bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                            "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
                            "(v)", timeout_ms, cancellable);
    if (!reply) return std::nullopt;
    VariantPtr value(g_variant_get_child_value(reply.get(), 0));
    VariantPtr inner(g_variant_get_variant(value.get()));
    if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
    return g_variant_get_boolean(inner.get()) != FALSE;
}

// The screen saver's ActiveChanged carries the new state itself.
std::optional<std::optional<bool>> screensaver_signal(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return std::nullopt;
    gboolean active = FALSE;
    g_variant_get(parameters, "(b)", &active);
    return std::optional<bool>(active != FALSE);
}

// logind's PropertiesChanged may be any session's: one that names LockedHint makes the reader
// ask for its own session's (an empty answer), anything else is passed over.
std::optional<std::optional<bool>> logind_signal(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return std::nullopt;
    VariantPtr changed(g_variant_get_child_value(parameters, 1));
    VariantPtr invalidated(g_variant_get_child_value(parameters, 2));
    VariantPtr value(g_variant_lookup_value(changed.get(), "LockedHint", nullptr));
    bool named = value != nullptr;
    GVariantIter iter;
    g_variant_iter_init(&iter, invalidated.get());
    const char* property = nullptr;
    while (!named && g_variant_iter_next(&iter, "&s", &property)) {
        named = std::string_view(property) == "LockedHint";
    }
    if (!named) return std::nullopt;
    return std::optional<bool>();
}

struct Service {
    const char* name;
    const char* interface;  // of the change signal
    const char* member;
    const char* arg0;
    std::optional<bool> (*ask)(GDBusConnection*, int, GCancellable*);
    // What a change signal says: nothing, a new state, or (an empty state) ask again.
    std::optional<std::optional<bool>> (*told)(GVariant*);
};

constexpr Service SCREENSAVER = {"org.freedesktop.ScreenSaver",
                                 "org.freedesktop.ScreenSaver",
                                 "ActiveChanged",
                                 nullptr,
                                 screensaver_active,
                                 screensaver_signal};
constexpr Service LOGIND = {"org.freedesktop.login1", "org.freedesktop.DBus.Properties",
                            "PropertiesChanged",      "org.freedesktop.login1.Session",
                            logind_locked_hint,       logind_signal};

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

// One service on one bus: connected, the service's name followed, its change signal taken; on
// the worker thread only, but for the answer.
struct SessionLock::Watch {
    Watch(SessionLock& owner, const Service& service, std::optional<std::string> address)
        : owner(owner),
          service(service),
          address(std::move(address)),
          retry(owner.options_.reconnect_after) {}

    void connect() {
        if (!address) return settle();
        const dbus::ServiceLink::Service followed{service.name, service.interface, service.member,
                                                  nullptr, service.arg0};
        if (!link.open(*address, owner.loop_->cancellable(), followed,
                       {on_signal, on_appeared, on_vanished, on_closed, this})) {
            settle();
            return retry_later();
        }
        retry.reset();
    }

    // Lets go of the bus and of a pending retry.
    void drop() {
        retry_timer.stop();
        link.close();
    }

    void retry_later() { retry_timer.start(owner.loop_->context(), retry.take(), on_retry, this); }

    void ask() {
        const int timeout = static_cast<int>(owner.options_.call_timeout.count());
        says_locked.store(
            service.ask(link.connection(), timeout, owner.loop_->cancellable()).value_or(false),
            std::memory_order_relaxed);
    }

    void settle() {
        if (std::exchange(settled, true)) return;
        owner.settled();
    }

    static void on_appeared(GDBusConnection*, const char*, const char*, gpointer self) {
        auto& watch = *static_cast<Watch*>(self);
        watch.ask();
        watch.settle();
    }
    static void on_vanished(GDBusConnection*, const char*, gpointer self) {
        auto& watch = *static_cast<Watch*>(self);
        watch.says_locked.store(false, std::memory_order_relaxed);
        watch.settle();
    }
    static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant* parameters, gpointer self) {
        auto& watch = *static_cast<Watch*>(self);
        auto told = watch.service.told(parameters);
        if (!told) return;
        if (*told) {
            watch.says_locked.store(**told, std::memory_order_relaxed);
        } else {
            watch.ask();
        }
    }
    static void on_closed(GDBusConnection*, gboolean, GError*, gpointer self) {
        auto& watch = *static_cast<Watch*>(self);
        watch.says_locked.store(false, std::memory_order_relaxed);
        watch.drop();
        watch.retry_later();
    }
    static gboolean on_retry(gpointer self) {
        static_cast<Watch*>(self)->connect();
        return G_SOURCE_REMOVE;
    }

    SessionLock& owner;
    const Service& service;
    const std::optional<std::string> address;
    dbus::Backoff retry;
    dbus::ServiceLink link;
    dbus::Timer retry_timer;
    bool settled = false;
    std::atomic<bool> says_locked{false};
};

SessionLock::Options SessionLock::from_environment() {
    Options options;
    options.session_bus = session_bus_address();
    options.system_bus =
        env("DBUS_SYSTEM_BUS_ADDRESS").value_or("unix:path=/run/dbus/system_bus_socket");
    return options;
}

SessionLock::SessionLock(Options options)
    : options_(std::move(options)),
      screensaver_(std::make_unique<Watch>(*this, SCREENSAVER, options_.session_bus)),
      logind_(std::make_unique<Watch>(*this, LOGIND, options_.system_bus)),
      loop_(std::make_unique<dbus::LoopThread>()) {}

SessionLock::~SessionLock() {
    loop_->stop();
}

bool SessionLock::locked() {
    start();
    {
        std::unique_lock lock(mutex_);
        if (unsettled_ > 0) {
            changed_.wait_for(lock, options_.first_wait, [this] { return unsettled_ == 0; });
        }
    }
    return screensaver_->says_locked.load(std::memory_order_relaxed) ||
           logind_->says_locked.load(std::memory_order_relaxed);
}

void SessionLock::start() {
    std::lock_guard lock(mutex_);
    if (std::exchange(started_, true)) return;
    loop_->start(
        [this] {
            screensaver_->connect();
            logind_->connect();
        },
        [this] {
            screensaver_->drop();
            logind_->drop();
        });
}

void SessionLock::settled() {
    {
        std::lock_guard lock(mutex_);
        --unsettled_;
    }
    changed_.notify_all();
}

}  // namespace platform::x11
