#include "e2e/app/session_env.hpp"

namespace mirt::e2e {

void make_private_home(const std::filesystem::path& root) {
    for (const char* dir : {"home", "data", "cache", "config", "state", "runtime"}) {
        std::filesystem::create_directories(root / dir);
    }
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
}

test::EnvOverrides private_session_env(const std::filesystem::path& root,
                                       const std::string& display, const std::string& bus_address) {
    return {
        {"DISPLAY", display},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", bus_address},
        {"NO_AT_BRIDGE", "1"},
        {"HOME", (root / "home").string()},
        {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_CACHE_HOME", (root / "cache").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_STATE_HOME", (root / "state").string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
    };
}

std::expected<test::ChildProcess, std::string> start_tray_watcher(
    const test::EnvOverrides& env, const std::string& bus_address,
    const std::filesystem::path& log) {
    auto watcher = test::ChildProcess::spawn({"status-notifier-watcher"},
                                             {.env = env, .output = log, .fds = {}});
    if (!watcher) return std::unexpected("status-notifier-watcher: " + watcher.error());
    // Owned once the name answers on the bus.
    const bool up = test::eventually([&] {
        auto out = test::run_command(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
             "org.kde.StatusNotifierWatcher"},
            {{"DBUS_SESSION_BUS_ADDRESS", bus_address}});
        return out && out->output.find("true") != std::string::npos;
    });
    if (!up) return std::unexpected("the status notifier watcher did not start");
    return watcher;
}

}  // namespace mirt::e2e
