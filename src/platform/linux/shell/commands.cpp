// The shell's own IPC commands: events, the application's identity, window queries and dragging.

#include <fmt/format.h>

#include "mirt/config.hpp"
#include "platform/linux/shell/args.hpp"
#include "platform/linux/shell/core.hpp"
#include "platform/linux/shell/ipc.hpp"
#include "platform/linux/shell/window.hpp"

namespace platform::gtk {
namespace {

using Result = std::expected<Json, std::string>;

std::expected<std::string, std::string> event_name(const Json& args) {
    auto name = string_arg(args, "event");
    if (!name) return name;
    if (!valid_event_name(*name)) {
        return std::unexpected(fmt::format(
            "invalid event name \"{}\": use letters, digits, '-', '/', ':' and '_'", *name));
    }
    return name;
}

Json payload_of(const Json& args) {
    auto it = args.find("payload");
    return it == args.end() ? Json(nullptr) : *it;
}

// The label an emit_to targets: a label text, or {"label": …}; none means every window.
std::optional<std::string> target_label(const Json& args) {
    auto it = args.find("target");
    if (it == args.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) {
        auto label = it->find("label");
        if (label != it->end() && label->is_string()) return label->get<std::string>();
    }
    return std::nullopt;
}

Result event_command(Core& core, Window& caller, const std::string& command, const Json& args) {
    auto name = event_name(args);
    if (!name) return std::unexpected(name.error());
    if (command == "event:listen") {
        auto id = integer_arg(args, "handler");
        if (!id) return std::unexpected(id.error());
        caller.add_listener(*name, *id);
        return *id;
    }
    if (command == "event:unlisten") {
        auto id = integer_arg(args, "eventId");
        if (!id) return std::unexpected(id.error());
        caller.remove_listener(*name, *id);
        return nullptr;
    }
    if (command == "event:emit") {
        core.emit(std::nullopt, *name, payload_of(args));
        return nullptr;
    }
    auto label = target_label(args);
    core.emit(label ? std::optional<std::string_view>(*label) : std::nullopt, *name,
              payload_of(args));
    return nullptr;
}

Result window_command(Core& core, Window& caller, const std::string& command, const Json& args) {
    Window* target = &caller;
    if (auto label = optional_string_arg(args, "label")) {
        target = core.find(*label);
        if (!target) return std::unexpected(fmt::format("window {} not found", *label));
    }
    std::string_view name = std::string_view(command).substr(std::string_view("window:").size());
    if (name == "start_dragging") {
        auto dragged = target->start_dragging();
        if (!dragged) return std::unexpected(dragged.error());
        return nullptr;
    }
    auto answer = window_getter(*target, name);
    if (!answer) answer = window_extra(core, *target, name, args);
    if (!answer) {
        return std::unexpected(fmt::format("command {} is not supported by this shell", command));
    }
    return std::move(*answer);
}

}  // namespace

std::optional<Result> shell_command(Core& core, Window& caller, const std::string& command,
                                    const Json& args) {
    const Json& object = args.is_object() ? args : Json::object();
    if (command == "event:listen" || command == "event:unlisten" || command == "event:emit" ||
        command == "event:emit_to") {
        return event_command(core, caller, command, object);
    }
    // The window shell is built with the application, so it carries the application's version.
    if (command == "app:version" || command == "app:shell_version") {
        return Json(mirt::config::APP_VERSION);
    }
    if (command == "app:name") return Json(mirt::config::PRODUCT_NAME);
    if (command == "app:identifier") return Json(mirt::config::IDENTIFIER);
    if (auto tray = tray_command(core, command, object)) return tray;
    if (auto answer = core_command(core, caller, command, object)) return answer;
    if (command.starts_with("window:")) return window_command(core, caller, command, object);
    return std::nullopt;
}

}  // namespace platform::gtk
