// The supervisor's settings: the tools and answers it takes from the system unless a test gives
// its own.

#include "mirt/engine_server.hpp"
#include "mirt/engine_server/internal.hpp"
#include "platform/listeners.hpp"
#include "platform/system.hpp"

namespace mirt::engine_server::detail {

std::filesystem::path lsof_program(EngineServer& server) {
    return server.SETTINGS.lock()->lsof_path.value_or(platform::lsof_path());
}

std::optional<std::filesystem::path> current_exe(EngineServer& server) {
    if (auto exe = server.SETTINGS.lock()->current_exe) return exe;
    return platform::current_exe();
}

platform::ListenerOwnership& listener_ownership(EngineServer& server) {
    auto* ownership = server.SETTINGS.lock()->ownership;
    return ownership ? *ownership : platform::system_listener_ownership();
}

}  // namespace mirt::engine_server::detail
