// The tray commands pages may call ("tray:set_tooltip", …) on the application's one tray icon.
// Argument and result shapes are listed in docs/ipc.md.

#include <fmt/format.h>

#include "platform/linux/shell/args.hpp"
#include "platform/linux/shell/core.hpp"
#include "platform/linux/shell/ipc.hpp"
#include "platform/linux/shell/tray/tray.hpp"

namespace platform::gtk {
namespace {

using Result = std::expected<Json, std::string>;

// The bridge's argument error, naming the key.
std::string invalid(std::string_view, std::string_view why) {
    return fmt::format("invalid args: {}", why);
}

// A text or null (null clears it).
std::expected<std::string, std::string> text_arg(std::string_view command, const Json& args,
                                                 const char* key) {
    auto text = mirt::support::member<std::string>(args, key);
    if (text) return std::move(*text);
    using Kind = mirt::support::MemberError::Kind;
    switch (text.error().kind) {
        case Kind::null:
            return std::string();
        case Kind::not_object:
        case Kind::missing:
            return std::unexpected(invalid(command, fmt::format("missing \"{}\"", key)));
        case Kind::wrong_type:
            break;
    }
    return std::unexpected(invalid(command, fmt::format("\"{}\" must be a string or null", key)));
}

// An encoded image as an array of bytes, or null for the application's own icon.
std::expected<std::vector<std::uint8_t>, std::string> icon_arg(std::string_view command,
                                                               const Json& args) {
    auto it = args.find("icon");
    if (it == args.end()) return std::unexpected(invalid(command, "missing \"icon\""));
    if (it->is_null()) return std::vector<std::uint8_t>{};
    auto bytes = byte_values(*it);
    if (!bytes || bytes->empty())
        return std::unexpected(invalid(command, "\"icon\" must be an array of bytes or null"));
    return std::move(*bytes);
}

// [{"id": text, "text": text}, …], or null for no menu.
std::expected<std::vector<TrayMenuItem>, std::string> menu_arg(std::string_view command,
                                                               const Json& args) {
    auto it = args.find("menu");
    if (it == args.end()) return std::unexpected(invalid(command, "missing \"menu\""));
    std::vector<TrayMenuItem> items;
    if (it->is_null()) return items;
    auto bad = [&] {
        return std::unexpected(
            invalid(command, "\"menu\" must be null or a list of {\"id\", \"text\"} items"));
    };
    if (!it->is_array()) return bad();
    for (const auto& item : *it) {
        if (!item.is_object()) return bad();
        auto id = item.find("id");
        auto text = item.find("text");
        if (id == item.end() || text == item.end() || !id->is_string() || !text->is_string())
            return bad();
        items.push_back({id->get<std::string>(), text->get<std::string>()});
    }
    return items;
}

std::expected<TrayUpdate, std::string> update_of(std::string_view name, std::string_view command,
                                                 const Json& args) {
    TrayUpdate update;
    auto take = [](auto& field, auto value) -> std::expected<void, std::string> {
        if (!value) return std::unexpected(value.error());
        field = std::move(*value);
        return {};
    };
    std::expected<void, std::string> taken;
    if (name == "set_icon")
        taken = take(update.icon, icon_arg(command, args));
    else if (name == "set_tooltip")
        taken = take(update.tooltip, text_arg(command, args, "tooltip"));
    else if (name == "set_title")
        taken = take(update.title, text_arg(command, args, "title"));
    else if (name == "set_visible")
        taken = take(update.visible, bool_arg(args, "visible"));
    else if (name == "set_menu")
        taken = take(update.menu, menu_arg(command, args));
    else if (name == "set_show_menu_on_left_click")
        taken = take(update.menu_on_left_click, bool_arg(args, "onLeft"));
    else
        return std::unexpected(fmt::format("command {} is not available on Linux", command));
    if (!taken) return std::unexpected(taken.error());
    return update;
}

}  // namespace

std::optional<Result> tray_command(Core& core, const std::string& command, const Json& args) {
    if (!command.starts_with("tray:")) return std::nullopt;
    std::string_view name = std::string_view(command).substr(5);
    if (name == "new" || name == "remove_by_id") {
        return std::unexpected(fmt::format(
            "command {} is not available on Linux: the application has one tray icon", command));
    }
    std::optional<std::string> id;
    if (auto it = args.find("id"); it != args.end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected(invalid(command, "\"id\" must be a string"));
        id = it->get<std::string>();
    }
    if (name == "get_by_id") {
        if (!id) return std::unexpected(invalid(command, "missing \"id\""));
        return core.tray && core.tray->id() == *id ? Json(*id) : Json(nullptr);
    }
    // The template images and the icon directory are macOS's own.
    auto update = update_of(name, command, args);
    if (!update) return std::unexpected(update.error());
    if (!core.tray || (id && *id != core.tray->id())) {
        return std::unexpected(fmt::format("tray {} not found", id.value_or("icon")));
    }
    auto applied = core.tray->update(*update);
    if (!applied) return std::unexpected(applied.error());
    return Json(nullptr);
}

}  // namespace platform::gtk
