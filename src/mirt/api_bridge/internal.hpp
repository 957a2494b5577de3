#pragma once
// Pieces of the engine server bridge shared by its source files.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/unique_fd.hpp"

namespace mirt::api_bridge::detail {

// Current values of the test hooks, or the real ones.
std::filesystem::path lsof_program();
std::chrono::milliseconds health_deadline();
std::optional<std::filesystem::path> current_exe();
void reset_hooks();

// Signals whatever listens on the port, then checks with a connection that it is free.
std::expected<void, std::string> clear_port();

// logs/server.log under the app data directory, truncated, open twice for the server's
// standard output and standard error.
struct ServerLog {
    std::filesystem::path path;
    support::UniqueFd out;
    support::UniqueFd err;
};
std::expected<ServerLog, std::string> open_server_log(const std::filesystem::path& app_data);

// One health probe: true when the server names this product and this bundle version.
bool health_ready(std::string_view bundle_version);

}  // namespace mirt::api_bridge::detail
