#include "platform/linux/shell/core.hpp"

#include <cstdlib>

#include "platform/linux/shell/window.hpp"
#include "platform/session.hpp"
#include "support/log.hpp"

namespace platform::gtk {

Window* Core::find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

void settle_session_bus_address() {
    auto address = session_bus_address();
    if (!address) {
        // GTK's and WebKit's accessibility would otherwise start a bus (dbus-launch, the
        // accessibility bus and its registry) that outlives us; "disabled:" makes asking fail.
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        return;
    }
    const char* given = ::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!given || *address != given) ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
}

GDBusConnection* Core::session_bus() {
    if (bus_tried) return bus.get();
    bus_tried = true;
    if (!session_bus_address()) return nullptr;
    GError* raw = nullptr;
    bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (!bus) {
        mirt::log::get(mirt::log::LIB)
            ->warn("cannot connect to the session bus: {}", error_text(error.get()));
        return nullptr;
    }
    // The bus going away ends the tray icon, not the application.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    return bus.get();
}

void Core::emit(std::optional<std::string_view> label, std::string_view event,
                const Json& payload) {
    std::string script;
    for (auto& [name, window] : windows) {
        if (label && name != *label) continue;
        // Pages that never subscribed (or were not allowed to) get nothing.
        if (!window->listens(event)) continue;
        if (script.empty()) script = event_script(secrets, event, payload);
        window->evaluate(script, [event = std::string(event), name](auto result) {
            if (!result) {
                mirt::log::get(mirt::log::LIB)
                    ->debug("event {} to window {}: {}", event, name, result.error());
            }
        });
    }
}

}  // namespace platform::gtk
