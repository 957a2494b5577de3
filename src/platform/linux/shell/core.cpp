#include "platform/linux/shell/core.hpp"

#include "platform/linux/shell/window.hpp"
#include "platform/system.hpp"
#include "support/log.hpp"

namespace platform::gtk {

Window* Core::find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

GDBusConnection* Core::session_bus() {
    if (bus_tried) return bus.get();
    bus_tried = true;
    // Only a bus that exists: GIO would otherwise autolaunch one.
    if (!session_bus_address()) return nullptr;
    GError* raw = nullptr;
    bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    // A bus that goes away ends the tray icon, not the application.
    if (bus) g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    if (!bus) {
        mirt::log::get(mirt::log::LIB)
            ->warn("cannot connect to the session bus: {}", error_text(error.get()));
    }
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
