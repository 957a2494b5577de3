#pragma once
// Start at login: an XDG autostart entry, ~/.config/autostart/<identifier>.desktop, that starts
// Mirt as its installed desktop entry does (the window starts hidden in any case).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirt::system::login_item {

// Whether the entry exists and the desktop has not switched it off (Hidden=true,
// X-GNOME-Autostart-enabled=false). Errors: "launch at login: {}".
std::expected<bool, std::string> enabled();
// Writes the entry for `exe` (none: the running executable), or removes it. Errors: "launch at
// login: {}".
std::expected<void, std::string> set_enabled(
    bool enabled, const std::optional<std::filesystem::path>& exe = std::nullopt);

// The autostart entry's file: <config dir>/autostart/<identifier>.desktop.
std::optional<std::filesystem::path> entry_path();
// The command the entry runs: the Exec of the desktop entry installed beside `exe`
// (<prefix>/share/applications/<identifier>.desktop), else `exe` itself, quoted for an Exec key.
std::string exec_for(const std::filesystem::path& exe);
// One argument quoted as the desktop entry format's Exec key wants it.
std::string quote_exec_arg(std::string_view arg);

}  // namespace mirt::system::login_item
