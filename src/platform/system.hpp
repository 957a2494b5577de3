#pragma once
// Where this operating system keeps per-user data and logs, and where its tools live.
// Pure POSIX: no GUI or window-system header is needed by these.

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The user's home directory: $HOME, else the user database. None when neither answers.
std::optional<std::filesystem::path> home_dir();

// The directory under which applications keep per-user data (the application identifier is
// appended by the caller). Linux: $XDG_DATA_HOME, else ~/.local/share.
// macOS: ~/Library/Application Support.
std::optional<std::filesystem::path> data_dir();

// The per-user log directory of the application with this identifier.
// Linux: $XDG_STATE_HOME/<identifier>/logs, else ~/.local/state/<identifier>/logs.
// macOS: ~/Library/Logs/<identifier>.
std::optional<std::filesystem::path> log_dir(std::string_view identifier);

// The absolute path of the running executable.
std::optional<std::filesystem::path> current_exe();

// The application's resource directory for an executable at `exe`: "resources" beside it when
// that directory exists (the build tree), else <prefix>/share/mirt for an executable installed
// in <prefix>/bin.
std::filesystem::path resource_dir_for(const std::filesystem::path& exe);

// The port-listener tool: /usr/bin/lsof on Debian, /usr/sbin/lsof on macOS.
std::filesystem::path lsof_path();

// The command that opens an address with the user's default handler: xdg-open or open.
std::string_view opener_command();

}  // namespace platform
