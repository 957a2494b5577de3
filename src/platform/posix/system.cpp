#include "platform/system.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform {
namespace {

std::optional<std::filesystem::path> env_dir(const char* name) {
    const char* value = std::getenv(name);
    // An empty or relative value is invalid for the XDG variables and is ignored.
    if (value && *value == '/') return std::filesystem::path(value);
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir && *result->pw_dir) {
        return std::filesystem::path(result->pw_dir);
    }
    return std::nullopt;
}

#if defined(__APPLE__)

std::optional<std::filesystem::path> config_dir() {
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / "Library" / "Preferences";
}

std::optional<std::filesystem::path> data_dir() {
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / "Library" / "Application Support";
}

std::optional<std::filesystem::path> log_dir(std::string_view identifier) {
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / "Library" / "Logs" / std::string(identifier);
}

std::filesystem::path lsof_path() {
    return "/usr/sbin/lsof";
}
std::string_view opener_command() {
    return "open";
}

#else

std::optional<std::filesystem::path> data_dir() {
    if (auto xdg = env_dir("XDG_DATA_HOME")) return xdg;
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

std::optional<std::filesystem::path> config_dir() {
    if (auto xdg = env_dir("XDG_CONFIG_HOME")) return xdg;
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".config";
}

std::optional<std::filesystem::path> log_dir(std::string_view identifier) {
    std::optional<std::filesystem::path> base = env_dir("XDG_STATE_HOME");
    if (!base) {
        auto home = home_dir();
        if (!home) return std::nullopt;
        base = *home / ".local" / "state";
    }
    return *base / std::string(identifier) / "logs";
}

std::filesystem::path lsof_path() {
    return "/usr/bin/lsof";
}
std::string_view opener_command() {
    return "xdg-open";
}

#endif

std::optional<std::filesystem::path> session_runtime_dir() {
    return env_dir("XDG_RUNTIME_DIR");
}

std::optional<std::filesystem::path> private_runtime_dir(std::string_view identifier) {
    if (auto runtime = session_runtime_dir()) return *runtime / std::string(identifier);
    auto logs = log_dir(identifier);
    if (!logs) return std::nullopt;
    return logs->parent_path() / "run";
}

std::optional<std::filesystem::path> current_exe() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> process_exe(int pid) {
    std::error_code ec;
    auto path = std::filesystem::read_symlink(
        std::filesystem::path("/proc") / std::to_string(pid) / "exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

std::vector<std::filesystem::path> app_file_dirs(const std::filesystem::path& exe) {
    auto dir = exe.parent_path();
    return {dir, (dir.parent_path() / "lib" / "mirt").lexically_normal()};
}

bool runs_from_private_copy(const std::filesystem::path& program) {
    auto macos = program.parent_path();
    auto contents = macos.parent_path();
    auto app = contents.parent_path();
    return macos.filename() == "MacOS" && contents.filename() == "Contents" &&
           app.filename().string().ends_with(".app");
}

std::span<const std::string_view> launcher_only_environment() {
    static constexpr std::array<std::string_view, 3> NAMES = {
        "__CFBundleIdentifier", "XPC_SERVICE_NAME", "__CF_USER_TEXT_ENCODING"};
    return NAMES;
}

std::filesystem::path resource_dir_for(const std::filesystem::path& exe) {
    auto dirs = app_file_dirs(exe);
    for (const auto& dir : dirs) {
        std::error_code ec;
        if (std::filesystem::is_directory(dir / "resources", ec)) return dir / "resources";
    }
    return dirs.back() / "resources";
}

}  // namespace platform
