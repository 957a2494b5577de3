#pragma once
// State shared by the GTK shell's parts, owned by the shell and used on the main thread only.

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/shell/bridge.hpp"
#include "platform/linux/shell/gobject_ptr.hpp"
#include "platform/shell.hpp"

namespace platform::gtk {

class Window;
class Tray;

// Points DBUS_SESSION_BUS_ADDRESS at the bus Mirt's address rules name ("disabled:" when there
// is none) before any thread or library looks for the bus, so that GIO never autolaunches one
// and every connection of the process, and of the web processes, reaches the same bus. Without a
// bus, GTK's accessibility bridge is off too. Call it once, before GTK starts.
void settle_session_bus_address();

struct Core {
    GObjectPtr<WebKitWebContext> context;
    BridgeSecrets secrets;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    IpcHandler ipc_handler;
    Tray* tray = nullptr;  // owned by the shell
    // Web views are made for WebKitWebDriver (development builds that ask for it only).
    bool automation = false;
    // A call without the bridge token is reported once; each is refused.
    std::atomic<bool> warned_token{false};

    // The session bus, connected on first use; null when the session has none (a tray host or
    // the settings portal can only be on it). It is the process's shared connection, which
    // libraries that find the bus themselves use too (libdbusmenu serves the tray's menu on it),
    // so `settle_session_bus_address` must have run first.
    GDBusConnection* session_bus();
    GObjectPtr<GDBusConnection> bus;
    bool bus_tried = false;

    Window* find(std::string_view label);
    // Delivers an event to the pages of one window, or of all windows, that listen for it.
    void emit(std::optional<std::string_view> label, std::string_view event, const Json& payload);
};

}  // namespace platform::gtk
