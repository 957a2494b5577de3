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

}  // namespace mirt::e2e
