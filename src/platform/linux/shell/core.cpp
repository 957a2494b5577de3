#include "platform/linux/shell/core.hpp"

#include "platform/linux/shell/window.hpp"
#include "platform/session.hpp"
#include "support/log.hpp"

namespace platform::gtk {

Window* Core::find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

GDBusConnection* Core::session_bus() {
    if (bus_tried) return bus.get();
    bus_tried = true;
    // The bus the rest of Mirt finds, by its address: GIO's own search would autolaunch a bus
    // where there is none.
    auto address = session_bus_address();
    if (!address) return nullptr;
    GError* raw = nullptr;
    // A connection of its own, which does not end the process when the bus goes away: that
    // ends the tray icon, not the application.
    bus = adopt(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    GErrorPtr error(raw);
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
