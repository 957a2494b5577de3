#include "platform/linux/desktop/session_lock.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/linux/desktop/bus.hpp"

namespace platform::x11 {
namespace {

using dbus::Bus;
using dbus::VariantPtr;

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
    : options_(std::move(options)),
      poller_({options_.call_timeout, options_.refresh_every, options_.first_wait}),
      session_(std::make_unique<Bus>(options_.session_bus, poller_.cancellable())),
      system_(std::make_unique<Bus>(options_.system_bus, poller_.cancellable())) {}

SessionLock::~SessionLock() {
    poller_.stop();
}

bool SessionLock::locked() {
    poller_.start([this] {
        const int timeout = poller_.timeout_ms();
        const bool locked = screensaver_active(*session_, timeout).value_or(false) ||
                            logind_locked_hint(*system_, timeout).value_or(false);
        locked_.store(locked, std::memory_order_relaxed);
    });
    poller_.wait_first();
    return locked_.load(std::memory_order_relaxed);
}

}  // namespace platform::x11
