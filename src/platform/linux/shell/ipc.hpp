#pragma once
// IPC calls from pages: checks, the application's handler, then the shell's own commands.

#include <webkit2/webkit2.h>

#include <expected>
#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace platform::gtk {

struct Core;
class Window;

// Answers one message posted by a page of `window` through the bridge.
void handle_script_message(Core& core, Window& window, JSCValue* value,
                           WebKitScriptMessageReply* reply);

// The shell's own commands ("event:listen", "app:version", "window:inner_size", …), run after
// the application's handler has passed on the call. None when the shell does not know it.
std::optional<std::expected<Json, std::string>> shell_command(Core& core, Window& caller,
                                                              const std::string& command,
                                                              const Json& args);

// The tray commands ("tray:set_tooltip", …) on the application's tray icon. None for a command
// that is not one of them.
std::optional<std::expected<Json, std::string>> tray_command(Core& core, const std::string& command,
                                                             const Json& args);

// The window getters ("window:is_visible", …). None for a name that is not one of them.
std::optional<std::expected<Json, std::string>> window_getter(Window& window,
                                                              std::string_view name);

// The window commands that are not getters of one window ("window:current_monitor",
// "window:get_all_windows", …). None for a name that is not one of them.
std::optional<std::expected<Json, std::string>> window_extra(Core& core, Window& target,
                                                             std::string_view name,
                                                             const Json& args);

// The other core commands with a meaning here: "app:", "path:", "image:", "resources:" and
// "webview:", and the clear refusal of what has none on Linux ("menu:", mobile-only names).
// None for a name the shell does not know.
std::optional<std::expected<Json, std::string>> core_command(Core& core, Window& caller,
                                                             const std::string& command,
                                                             const Json& args);

}  // namespace platform::gtk
