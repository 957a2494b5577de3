#include "mirt/capabilities.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "mirt/commands.hpp"
#include "mirt/config.hpp"

namespace mirt::capabilities {
namespace {

constexpr std::string_view ENGINE_ORIGIN = "http://127.0.0.1:47340";
constexpr std::string_view DEV_ORIGIN = "http://127.0.0.1:47240";

const std::vector<Permission>& table() {
    static const std::vector<Permission> permissions{
        {BUNDLE_PERMISSION, {commands::NAMES.begin(), commands::NAMES.end()}},
        {PRIVACY_PERMISSION, {commands::PRIVACY_NAMES.begin(), commands::PRIVACY_NAMES.end()}},
        {"core:app:default",
         {"app:version", "app:name", "app:shell_version", "app:identifier", "app:bundle_type",
          "app:register_listener", "app:remove_listener", "app:supports_multiple_windows"}},
        {"core:event:default", {"event:listen", "event:unlisten", "event:emit", "event:emit_to"}},
        {"core:image:default",
         {"image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size"}},
        {"core:menu:default",
         {"menu:new",
          "menu:create_default",
          "menu:append",
          "menu:prepend",
          "menu:insert",
          "menu:remove",
          "menu:remove_at",
          "menu:items",
          "menu:get",
          "menu:popup",
          "menu:text",
          "menu:set_text",
          "menu:is_enabled",
          "menu:set_enabled",
          "menu:set_accelerator",
          "menu:is_checked",
          "menu:set_checked",
          "menu:set_icon",
          "menu:set_as_app_menu",
          "menu:set_as_window_menu",
          "menu:set_as_help_menu_for_nsapp",
          "menu:set_as_windows_menu_for_nsapp"}},
        {"core:path:default",
         {"path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname",
          "path:extname", "path:basename", "path:is_absolute"}},
        {"core:resources:default", {"resources:close"}},
        {"core:tray:default",
         {"tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon",
          "tray:set_icon_as_template", "tray:set_icon_with_as_template", "tray:set_menu",
          "tray:set_tooltip", "tray:set_title", "tray:set_visible", "tray:set_temp_dir_path",
          "tray:set_show_menu_on_left_click"}},
        {"core:webview:default",
         {"webview:get_all_webviews", "webview:webview_position", "webview:webview_size",
          "webview:internal_toggle_devtools"}},
        {"core:window:default", {"window:get_all_windows",    "window:scale_factor",
                                 "window:inner_position",     "window:outer_position",
                                 "window:inner_size",         "window:outer_size",
                                 "window:is_fullscreen",      "window:is_minimized",
                                 "window:is_maximized",       "window:is_focused",
                                 "window:is_decorated",       "window:is_resizable",
                                 "window:is_maximizable",     "window:is_minimizable",
                                 "window:is_closable",        "window:is_visible",
                                 "window:is_enabled",         "window:title",
                                 "window:current_monitor",    "window:primary_monitor",
                                 "window:monitor_from_point", "window:available_monitors",
                                 "window:cursor_position",    "window:theme",
                                 "window:is_always_on_top",   "window:activity_name",
                                 "window:scene_identifier",   "window:internal_toggle_maximize"}},
        {"core:window:allow-start-dragging", {"window:start_dragging"}},
    };
    return permissions;
}

bool command_granted(std::string_view command) {
    return std::ranges::any_of(table(), [&](const Permission& p) {
        return std::ranges::find(p.commands, command) != p.commands.end();
    });
}

}  // namespace

std::span<const Permission> granted_permissions() {
    return table();
}

std::vector<std::string_view> allowed_origins() {
    std::vector<std::string_view> origins{platform::EMBEDDED_ORIGIN, ENGINE_ORIGIN};
    // The development address serves the frontend only in development runs.
    if (config::DEV_BUILD) origins.push_back(DEV_ORIGIN);
    return origins;
}

bool origin_allowed(std::string_view origin) {
    auto origins = allowed_origins();
    return std::ranges::find(origins, origin) != origins.end();
}

bool is_allowed(const platform::Caller& caller, std::string_view command) {
    return origin_allowed(caller.origin) && command_granted(command);
}

std::expected<void, std::string> check(const platform::Caller& caller, std::string_view command) {
    if (is_allowed(caller, command)) return {};
    return std::unexpected(
        fmt::format("command {} not allowed on origin {}", command, caller.origin));
}

}  // namespace mirt::capabilities
