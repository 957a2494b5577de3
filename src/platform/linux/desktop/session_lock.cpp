#include "platform/linux/desktop/session_lock.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace platform::x11 {
namespace {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// One bus, connected on demand and kept while it stays open.
class Bus {
  public:
    Bus(std::optional<std::string> address, GCancellable* cancellable)
        : address_(std::move(address)), cancellable_(cancellable) {}
    ~Bus() { reset(); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // The reply of one method call; none on any failure.
    VariantPtr call(const char* name, const char* path, const char* interface, const char* method,
                    GVariant* args, const char* reply_type, int timeout_ms) {
        if (!connect()) {
            if (args) g_variant_unref(g_variant_ref_sink(args));
            return nullptr;
        }
        GError* raw_error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, name, path, interface, method, args, G_VARIANT_TYPE(reply_type),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, cancellable_, &raw_error);
        std::unique_ptr<GError, ErrorFree> error(raw_error);
        if (g_dbus_connection_is_closed(connection_)) reset();
        return VariantPtr(reply);
    }

  private:
    bool connect() {
        if (connection_) return true;
        if (!address_) return false;
        GError* raw_error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address_->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable_, &raw_error);
        std::unique_ptr<GError, ErrorFree> error(raw_error);
        return connection_ != nullptr;
    }
    void reset() {
        if (!connection_) return;
        g_dbus_connection_close(connection_, nullptr, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
    }

    const std::optional<std::string> address_;
    GCancellable* cancellable_;
    GDBusConnection* connection_ = nullptr;
};

std::optional<bool> screensaver_active(Bus& bus, int timeout_ms) {
    auto reply = bus.call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                          "org.freedesktop.ScreenSaver", "GetActive", nullptr, "(b)", timeout_ms);
    if (!reply) return std::nullopt;
    gboolean active = FALSE;
    g_variant_get(reply.get(), "(b)", &active);
    return active != FALSE;
}

std::optional<bool> logind_locked_hint(Bus& bus, int timeout_ms) {
    auto reply = bus.call("org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                          "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
                          "(v)", timeout_ms);
    if (!reply) return std::nullopt;
    VariantPtr value(g_variant_get_child_value(reply.get(), 0));
    VariantPtr inner(g_variant_get_variant(value.get()));
    if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
    return g_variant_get_boolean(inner.get()) != FALSE;
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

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
    : options_(std::move(options)), cancellable_(g_cancellable_new()) {}

SessionLock::~SessionLock() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    g_cancellable_cancel(cancellable_);
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    g_object_unref(cancellable_);
}

bool SessionLock::locked() {
    std::unique_lock lock(mutex_);
    if (!started_) {
        started_ = true;
        thread_ = std::thread([this] { run(); });
    }
    if (!answered_) changed_.wait_for(lock, options_.first_wait, [this] { return answered_; });
    return locked_.load(std::memory_order_relaxed);
}

void SessionLock::run() noexcept {
    try {
        Bus session(options_.session_bus, cancellable_);
        Bus system(options_.system_bus, cancellable_);
        const int timeout = static_cast<int>(options_.call_timeout.count());
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            lock.unlock();
            const bool locked = screensaver_active(session, timeout).value_or(false) ||
                                logind_locked_hint(system, timeout).value_or(false);
            locked_.store(locked, std::memory_order_relaxed);
            lock.lock();
            answered_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, options_.refresh_every, [this] { return stopping_; });
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        answered_ = true;
        changed_.notify_all();
    }
}

}  // namespace platform::x11
