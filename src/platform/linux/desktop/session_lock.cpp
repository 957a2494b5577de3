#include "platform/linux/desktop/session_lock.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/linux/desktop/bus.hpp"

namespace platform::x11 {
namespace {

using dbus::ErrorPtr;
using dbus::VariantPtr;
using namespace std::chrono_literals;

constexpr auto RECONNECT_AT_MOST = 60s;

VariantPtr call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                const char* method, GVariant* args, const char* reply_type, int timeout_ms,
                GCancellable* cancellable) {
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name, path, interface, method, args, G_VARIANT_TYPE(reply_type),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, cancellable, &raw_error);
    ErrorPtr error(raw_error);
    return VariantPtr(reply);
}

std::optional<bool> screensaver_active(GDBusConnection* bus, int timeout_ms,
                                       GCancellable* cancellable) {
    auto reply =
        call(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
             "org.freedesktop.ScreenSaver", "GetActive", nullptr, "(b)", timeout_ms, cancellable);
    if (!reply) return std::nullopt;
    gboolean active = FALSE;
    g_variant_get(reply.get(), "(b)", &active);
    return active != FALSE;
}

std::optional<bool> logind_locked_hint(GDBusConnection* bus, int timeout_ms,
                                       GCancellable* cancellable) {
    auto reply = call(bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                      "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), "(v)",
                      timeout_ms, cancellable);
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
        connection = dbus::connect(*address, owner.cancellable_).release();
        if (!connection) {
            settle();
            return retry_later();
        }
        retry = owner.options_.reconnect_after;
        closed_handler = g_signal_connect(connection, "closed", G_CALLBACK(on_closed), this);
        subscription = g_dbus_connection_signal_subscribe(
            connection, service.name, service.interface, service.member, nullptr, service.arg0,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
        name_watch =
            g_bus_watch_name_on_connection(connection, service.name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           on_appeared, on_vanished, this, nullptr);
    }

    // Lets go of the bus and of a pending retry.
    void drop() {
        if (retry_source) {
            g_source_destroy(retry_source);
            g_source_unref(std::exchange(retry_source, nullptr));
        }
        if (!connection) return;
        g_bus_unwatch_name(std::exchange(name_watch, 0));
        g_dbus_connection_signal_unsubscribe(connection, std::exchange(subscription, 0));
        g_signal_handler_disconnect(connection, std::exchange(closed_handler, 0));
        // Closed synchronously: an asynchronous close would finish in this thread's context,
        // which is not run again once the reader stops.
        if (!g_dbus_connection_is_closed(connection)) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
        }
        g_object_unref(std::exchange(connection, nullptr));
    }

    void retry_later() {
        retry_source = g_timeout_source_new(static_cast<guint>(retry.count()));
        g_source_set_callback(retry_source, on_retry, this, nullptr);
        g_source_attach(retry_source, owner.context_);
        retry = std::min<std::chrono::milliseconds>(retry * 2, RECONNECT_AT_MOST);
    }

    void ask() {
        const int timeout = static_cast<int>(owner.options_.call_timeout.count());
        says_locked.store(service.ask(connection, timeout, owner.cancellable_).value_or(false),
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
        auto& watch = *static_cast<Watch*>(self);
        g_source_unref(std::exchange(watch.retry_source, nullptr));
        watch.connect();
        return G_SOURCE_REMOVE;
    }

    SessionLock& owner;
    const Service& service;
    const std::optional<std::string> address;
    std::chrono::milliseconds retry;
    GDBusConnection* connection = nullptr;
    gulong closed_handler = 0;
    guint subscription = 0;
    guint name_watch = 0;
    GSource* retry_source = nullptr;
    bool settled = false;
    std::atomic<bool> says_locked{false};
};

SessionLock::Options SessionLock::from_environment() {
    Options options;
    if (auto address = env("DBUS_SESSION_BUS_ADDRESS");
        address && address->find("autolaunch:") == std::string::npos) {
        options.session_bus = address;
    } else if (auto runtime = env("XDG_RUNTIME_DIR")) {
        const std::string socket = *runtime + "/bus";
        struct stat info {};
        if (stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            options.session_bus = "unix:path=" + socket;
        }
    }
    options.system_bus =
        env("DBUS_SYSTEM_BUS_ADDRESS").value_or("unix:path=/run/dbus/system_bus_socket");
    return options;
}

SessionLock::SessionLock(Options options)
    : options_(std::move(options)),
      screensaver_(std::make_unique<Watch>(*this, SCREENSAVER, options_.session_bus)),
      logind_(std::make_unique<Watch>(*this, LOGIND, options_.system_bus)),
      context_(g_main_context_new()),
      cancellable_(g_cancellable_new()),
      loop_(g_main_loop_new(context_, FALSE)) {}

SessionLock::~SessionLock() {
    if (thread_.joinable()) {
        // A source, not g_main_loop_quit: it also ends a loop that has not started yet.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
        g_cancellable_cancel(cancellable_);
        thread_.join();
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_object_unref(cancellable_);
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
    thread_ = std::thread([this] { run(); });
}

void SessionLock::run() noexcept {
    g_main_context_push_thread_default(context_);
    screensaver_->connect();
    logind_->connect();
    g_main_loop_run(loop_);
    screensaver_->drop();
    logind_->drop();
    g_main_context_pop_thread_default(context_);
}

void SessionLock::settled() {
    {
        std::lock_guard lock(mutex_);
        --unsettled_;
    }
    changed_.notify_all();
}

}  // namespace platform::x11
