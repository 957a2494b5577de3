#pragma once
// Where this operating system keeps per-user data and logs, and where its tools live.
// Pure POSIX: no GUI or window-system header is needed by these.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The user's home directory: $HOME, else the user database. None when neither answers.
std::optional<std::filesystem::path> home_dir();

// The directory under which applications keep per-user data (the application identifier is
// appended by the caller). Linux: $XDG_DATA_HOME, else ~/.local/share.
// macOS: ~/Library/Application Support.
std::optional<std::filesystem::path> data_dir();

// The per-user configuration directory: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> config_dir();

// The per-user log directory of the application with this identifier.
// Linux: $XDG_STATE_HOME/<identifier>/logs, else ~/.local/state/<identifier>/logs.
// macOS: ~/Library/Logs/<identifier>.
std::optional<std::filesystem::path> log_dir(std::string_view identifier);

// The user's runtime folder, which the session keeps private to the user: $XDG_RUNTIME_DIR.
// None when it is unset or not absolute.
std::optional<std::filesystem::path> session_runtime_dir();

// The folder for the application's own runtime files (its hand-over socket without a runtime
// folder, files handed to other programs): <session_runtime_dir>/<identifier>, else
// <identifier>/run in the state folder, beside the logs; never a shared folder such as /tmp.
// Whoever writes there makes it first, private (support::make_private_dir).
std::optional<std::filesystem::path> private_runtime_dir(std::string_view identifier);

// The absolute path of the running executable.
std::optional<std::filesystem::path> current_exe();
// The executable another process of this user runs (symbolic links resolved); none when it
// cannot be read (gone, or another user's).
std::optional<std::filesystem::path> process_exe(int pid);

// Where the files an executable at `exe` ships with (the Node.js runtime, resources/, helper
// programs) may lie, in the order they are looked for: beside it (the build tree), then
// <prefix>/lib/mirt for an executable installed in <prefix>/bin.
std::vector<std::filesystem::path> app_file_dirs(const std::filesystem::path& exe);

// The application's resource directory for an executable at `exe`: the first "resources" of
// app_file_dirs that exists, else the installed layout's <prefix>/lib/mirt/resources.
std::filesystem::path resource_dir_for(const std::filesystem::path& exe);

// Whether a program shipped with the application at `program` must run from a private copy in
// the data folder because the platform keeps it where it may not run from: inside a macOS
// application bundle (*.app/Contents/MacOS/), which is signed and read-only. The layouts Linux
// installs and builds into never match.
bool runs_from_private_copy(const std::filesystem::path& program);

// Variables the platform's launcher sets for the application itself, which no child program
// inherits: macOS launch services' "__CFBundleIdentifier", "XPC_SERVICE_NAME" and
// "__CF_USER_TEXT_ENCODING". Linux sets none of them; they are left out wherever they appear.
std::span<const std::string_view> launcher_only_environment();

// The port-listener tool: /usr/bin/lsof on Debian, /usr/sbin/lsof on macOS.
std::filesystem::path lsof_path();

// The command that opens an address with the user's default handler: xdg-open or open.
std::string_view opener_command();

}  // namespace platform
