// The core commands pages may call beyond events and window getters: the application's
// identity and listeners, paths, in-memory images, web views, and a clear refusal for what has
// no meaning on Linux. Argument and result shapes are documented in docs/ipc.md.

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>

#include "mirt/config.hpp"
#include "platform/linux/shell/args.hpp"
#include "platform/linux/shell/core.hpp"
#include "platform/linux/shell/images.hpp"
#include "platform/linux/shell/ipc.hpp"
#include "platform/linux/shell/paths.hpp"
#include "platform/linux/shell/window.hpp"
#include "platform/system.hpp"

namespace platform::gtk {
namespace {

using Result = std::expected<Json, std::string>;

// Granted names that belong to other systems: the application menu bar and its macOS roles,
// and the Android and iOS window identities.
constexpr std::array<std::string_view, 2> NOT_ON_LINUX = {"window:activity_name",
                                                          "window:scene_identifier"};

std::string after_colon(const std::string& command) {
    return command.substr(command.find(':') + 1);
}

// How the running copy was installed: "deb" from the package (under /usr), "appimage" when
// run from one; null for a build tree or an unpacked archive.
Json bundle_type() {
    if (const char* image = std::getenv("APPIMAGE"); image && *image) return "appimage";
    auto exe = current_exe();
    if (exe && exe->string().starts_with("/usr/")) return "deb";
    return nullptr;
}

// Application-level events (the mobile back button and the like): Linux sends none, but a
// page may still register and remove its listeners.
Result app_listener(Window& caller, const std::string& name, const Json& args) {
    auto event = string_arg(args, "event");
    auto id = integer_arg(args, "handler");
    if (!event || !id) {
        return std::unexpected("invalid args: missing string \"event\" and integer \"handler\"");
    }
    auto& listeners = caller.page().app_listeners;
    if (name == "register_listener") {
        listeners[*id] = *event;
        return nullptr;
    }
    auto it = listeners.find(*id);
    if (it == listeners.end() || it->second != *event) {
        return std::unexpected(fmt::format("no application listener {} for {}", *id, *event));
    }
    listeners.erase(it);
    return nullptr;
}

std::optional<Result> app_command(Window& caller, const std::string& name, const Json& args) {
    if (name == "bundle_type") return bundle_type();
    if (name == "supports_multiple_windows") return Json(true);
    if (name == "register_listener" || name == "remove_listener") {
        return app_listener(caller, name, args);
    }
    return std::nullopt;
}

std::expected<Window*, std::string> webview_target(Core& core, Window& caller, const Json& args) {
    auto label = optional_string_arg(args, "label");
    if (!label) return &caller;
    Window* target = core.find(*label);
    if (!target) return std::unexpected(fmt::format("webview {} not found", *label));
    return target;
}

// Each window holds one web view under the window's own label.
std::optional<Result> webview_command(Core& core, Window& caller, const std::string& name,
                                      const Json& args) {
    if (name == "get_all_webviews") {
        Json all = Json::array();
        for (const auto& [label, window] : core.windows) {
            all.push_back(Json{{"label", label}, {"windowLabel", label}});
        }
        return all;
    }
    if (name != "webview_position" && name != "webview_size" &&
        name != "internal_toggle_devtools") {
        return std::nullopt;
    }
    auto target = webview_target(core, caller, args);
    if (!target) return std::unexpected(target.error());
    if (name == "internal_toggle_devtools") {
        auto toggled = (*target)->toggle_devtools();
        if (!toggled) return std::unexpected(toggled.error());
        return nullptr;
    }
    GtkWidget* view = GTK_WIDGET((*target)->view());
    int scale = gtk_widget_get_scale_factor(view);
    if (name == "webview_size") {
        return Json{{"width", gtk_widget_get_allocated_width(view) * scale},
                    {"height", gtk_widget_get_allocated_height(view) * scale}};
    }
    // From the window's content, not its toplevel, whose client-side shadow lies around it.
    GtkWidget* content = gtk_bin_get_child(GTK_BIN((*target)->gtk_window()));
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(view, content ? content : view, 0, 0, &x, &y);
    return Json{{"x", x * scale}, {"y", y * scale}};
}

paths::Places places() {
    auto exe = current_exe();
    return {mirt::config::IDENTIFIER, exe ? resource_dir_for(*exe) : std::filesystem::path()};
}

}  // namespace

std::optional<Result> core_command(Core& core, Window& caller, const std::string& command,
                                   const Json& args) {
    bool elsewhere = command.starts_with("menu:");
    for (auto name : NOT_ON_LINUX) elsewhere = elsewhere || command == name;
    if (elsewhere) {
        return std::unexpected(fmt::format("command {} is not available on Linux", command));
    }
    const std::string name = after_colon(command);
    if (command.starts_with("app:")) return app_command(caller, name, args);
    if (command.starts_with("path:")) return paths::command(name, args, places());
    if (command.starts_with("image:")) return images::command(name, args, caller.page().resources);
    if (command == "resources:close") return images::close_resource(args, caller.page().resources);
    if (command.starts_with("webview:")) return webview_command(core, caller, name, args);
    return std::nullopt;
}

}  // namespace platform::gtk
