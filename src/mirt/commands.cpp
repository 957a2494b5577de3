#include "mirt/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/trust.hpp"
#include "mirt/recording/recorder.hpp"
#include "mirt/recording/session_capabilities.hpp"
#include "mirt/recording/window/active.hpp"
#include "mirt/startup.hpp"
#include "mirt/system/login_item.hpp"
#include "mirt/system/permissions.hpp"
#include "support/detached.hpp"

namespace mirt::commands {
namespace {

using platform::Json;
using Result = std::expected<Json, std::string>;
using Body = Result (*)(const App& app, bool enabled);
using TextBody = Result (*)(const App& app, std::string_view text);

struct Command {
    std::string_view name;
    bool takes_enabled;  // the argument most commands have: "enabled", a boolean
    bool blocking;       // runs on a worker thread
    Body body;
    // Commands with one string argument instead: its key and their body.
    std::string_view text_key = {};
    TextBody text_body = nullptr;
};

Result done(const std::expected<void, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return Json(nullptr);
}

namespace permissions = system::permissions;
namespace recorder = recording::recorder;

// clang-format off
constexpr std::array<Command, NAMES.size()> TABLE{{
    {"get_permission_status", false, false, [](const App& app, bool) -> Result {
        return permissions::to_json(permissions::get_permission_status(app.desktop)); }},
    {"request_accessibility_permission", false, false, [](const App& app, bool) -> Result {
        return Json(permissions::request_accessibility_permission(app.desktop)); }},
    {"request_screen_recording_permission", false, false, [](const App& app, bool) -> Result {
        permissions::request_screen_recording_permission(*app.permissions, app.desktop);
        return Json(nullptr); }},
    {"open_accessibility_settings", false, true, [](const App& app, bool) -> Result {
        return done(permissions::open_accessibility_settings(app.desktop)); }},
    {"open_screen_recording_settings", false, true, [](const App& app, bool) -> Result {
        return done(permissions::open_screen_recording_settings(app.desktop)); }},
    {"set_screen_analysis_enabled", true, false, [](const App& app, bool enabled) -> Result {
        recorder::set_screen_analysis_enabled(*app.screen_analysis, *app.permissions, app.desktop,
                                              enabled);
        return Json(nullptr); }},
    {"get_screen_analysis_enabled", false, false, [](const App& app, bool) -> Result {
        return Json(recorder::get_screen_analysis_enabled(*app.screen_analysis)); }},
    {"get_active_window", false, true, [](const App& app, bool) -> Result {
        // As the hiding rules let it be seen: a hidden title never leaves the shell.
        auto front = recording::window::get_active_window(app.desktop);
        return recording::window::to_json(recording::privacy::screen(*app.privacy, front, false).info); }},
    {"get_tracking_status", false, false, [](const App& app, bool) -> Result {
        return Json(recorder::get_tracking_status(*app.recording_switch)); }},
    {"set_tracking_status", true, false, [](const App& app, bool enabled) -> Result {
        auto set = recorder::set_tracking_status(app.desktop, *app.recording_switch, enabled);
        if (!set) return std::unexpected(set.error());
        return Json(*set); }},
    {"ota_status", false, false, [](const App& app, bool) -> Result {
        return bundle_manager::ota_status(*app.store); }},
    {"pending_update", false, false, [](const App&, bool) -> Result {
        auto version = bundle_manager::pending_update();
        return version ? Json(*version) : Json(nullptr); }},
    {"apply_pending_update", false, true, [](const App& app, bool) -> Result {
        return done(startup::apply_pending_update(app)); }},
    {"launcher_status", false, false, [](const App& app, bool) -> Result {
        return startup::to_json(startup::launcher_status(app)); }},
    {"launcher_retry", false, false, [](const App& app, bool) -> Result {
        startup::spawn_boot(app);
        return Json(nullptr); }},
    {"get_launch_at_login", false, false, [](const App&, bool) -> Result {
        auto on = system::login_item::enabled();
        if (!on) return std::unexpected(on.error());
        return Json(*on); }},
    {"set_launch_at_login", true, false, [](const App& app, bool enabled) -> Result {
        return done(system::login_item::set_enabled(enabled, app.login_item_exe)); }},
    {"get_session_capabilities", false, false, [](const App& app, bool) -> Result {
        return recording::session::get_session_capabilities(app.desktop); }},
    {"get_update_channel", false, false, [](const App&, bool) -> Result {
        return Json{{"channel", bundle_manager::update_channel()},
                    {"channels", bundle_manager::trusted_keyring().channels}}; }},
    {"set_update_channel", false, false, nullptr, "channel",
     [](const App& app, std::string_view channel) -> Result {
        return done(bundle_manager::set_update_channel(*app.store, channel)); }},
    {"enable_gnome_extension", false, true, [](const App& app, bool) -> Result {
        return done(recording::session::enable_gnome_extension(app.desktop)); }},
}};
// clang-format on

static_assert(std::ranges::equal(TABLE, NAMES, {}, &Command::name));

// The one reply of a body; a body that throws still answers.
Result run_body(const Command& command, const App& app, bool enabled) {
    try {
        return command.body(app, enabled);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("command {} failed: {}", command.name, e.what()));
    } catch (...) {
        return std::unexpected(fmt::format("command {} failed", command.name));
    }
}

}  // namespace

bool is_command(std::string_view name) {
    return std::ranges::find(NAMES, name) != NAMES.end() ||
           std::ranges::find(PRIVACY_NAMES, name) != PRIVACY_NAMES.end();
}

std::string invalid_arg(std::string_view command, std::string_view key, std::string_view why) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

std::string invalid_arg(std::string_view command, std::string_view key,
                        const support::MemberError& error, std::string_view expected) {
    using Kind = support::MemberError::Kind;
    switch (error.kind) {
        case Kind::not_object:
            return invalid_arg(command, key,
                               fmt::format("expected an object, found {}", error.found));
        case Kind::missing:
            return invalid_arg(command, key, fmt::format("missing required key `{}`", key));
        case Kind::null:
        case Kind::wrong_type:
            break;
    }
    return invalid_arg(command, key,
                       fmt::format("invalid type: {}, expected {}", error.found, expected));
}

namespace {

template <typename T>
std::expected<T, std::string> typed_arg(std::string_view command, const platform::Json& args,
                                        std::string_view key, std::string_view expected) {
    auto value = support::member<T>(args, key);
    if (!value) return std::unexpected(invalid_arg(command, key, value.error(), expected));
    return std::move(*value);
}

}  // namespace

std::expected<bool, std::string> bool_arg(std::string_view command, const platform::Json& args,
                                          std::string_view key) {
    return typed_arg<bool>(command, args, key, "a boolean");
}

std::expected<std::string, std::string> string_arg(std::string_view command,
                                                   const platform::Json& args,
                                                   std::string_view key) {
    return typed_arg<std::string>(command, args, key, "a string");
}

bool dispatch(const App& app, std::string_view name, const platform::Json& args,
              const platform::Reply& reply) {
    if (auto privacy = run_privacy_command(app, name, args)) {
        reply(std::move(*privacy));
        return true;
    }
    auto found = std::ranges::find(TABLE, name, &Command::name);
    if (found == TABLE.end()) return false;
    const Command& command = *found;
    if (command.text_body) {
        auto text = string_arg(command.name, args, command.text_key);
        reply(text ? command.text_body(app, *text) : std::unexpected(text.error()));
        return true;
    }
    bool enabled = false;
    if (command.takes_enabled) {
        auto decoded = bool_arg(command.name, args, "enabled");
        if (!decoded) {
            reply(std::unexpected(decoded.error()));
            return true;
        }
        enabled = *decoded;
    }
    if (!command.blocking) {
        reply(run_body(command, app, enabled));
        return true;
    }
    auto spawned = support::spawn_detached(
        [&command, handle = app, enabled, reply] { reply(run_body(command, handle, enabled)); });
    if (!spawned) {
        reply(
            std::unexpected(fmt::format("command {} could not start: {}", name, spawned.error())));
    }
    return true;
}

}  // namespace mirt::commands
