#pragma once
// The IPC commands of the application: names, argument decoding and reply JSON. The
// bodies live with the modules that own the behaviour.
//
// Commands that block for long (apply_pending_update, get_active_window, the two settings
// panes and enable_gnome_extension) run on a worker thread and reply when they end, so the
// window stays responsive.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mirt/app.hpp"
#include "platform/shell.hpp"
#include "support/json.hpp"

namespace mirt::commands {

// In the order of the permission set "allow-bundle-commands".
inline constexpr std::array<std::string_view, 21> NAMES = {
    "get_permission_status",
    "request_accessibility_permission",
    "request_screen_recording_permission",
    "open_accessibility_settings",
    "open_screen_recording_settings",
    "set_screen_analysis_enabled",
    "get_screen_analysis_enabled",
    "get_active_window",
    "get_tracking_status",
    "set_tracking_status",
    "ota_status",
    "pending_update",
    "apply_pending_update",
    "launcher_status",
    "launcher_retry",
    "get_launch_at_login",
    "set_launch_at_login",
    "get_session_capabilities",
    "get_update_channel",
    "set_update_channel",
    "enable_gnome_extension",
};

// The privacy commands, in the order of the permission set "allow-privacy-commands".
inline constexpr std::array<std::string_view, 9> PRIVACY_NAMES = {
    "get_tracking_state",    "pause_tracking",     "resume_tracking",
    "get_privacy_rules",     "set_privacy_rules",  "get_recent_records",
    "forget_recent_records", "get_idle_threshold", "set_idle_threshold",
};

bool is_command(std::string_view name);

// Runs one of the privacy commands; none when `name` is not one of them.
std::optional<std::expected<platform::Json, std::string>> run_privacy_command(
    const App& app, std::string_view name, const platform::Json& args);

// The bridge's argument error: "invalid args `{key}` for command `{command}`: {why}".
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view why);
// The argument error of a failed support::member read, for an argument that should be
// `expected` ("a boolean"): why is "expected an object, found array", "missing required key
// `{key}`" or "invalid type: null, expected a boolean".
std::string invalid_arg(std::string_view command, std::string_view key,
                        const support::MemberError& error, std::string_view expected);

// Decodes the boolean argument `key`; errors as invalid_arg's.
std::expected<bool, std::string> bool_arg(std::string_view command, const platform::Json& args,
                                          std::string_view key);

// Decodes the string argument `key`; the same errors, for a string.
std::expected<std::string, std::string> string_arg(std::string_view command,
                                                   const platform::Json& args,
                                                   std::string_view key);

// Runs `command` and sends exactly one reply; false (and no reply) when it is not one of the
// application's commands.
bool dispatch(const App& app, std::string_view command, const platform::Json& args,
              const platform::Reply& reply);

}  // namespace mirt::commands
