#pragma once
// The engine server: started from one installed bundle on the Node.js runtime, on
// 127.0.0.1:SERVER_PORT, healthy when it names this product and bundle; stopped by closing its
// standard input. At most one runs at a time; its handle lives in SERVER.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "mirt/bundle_manager/types.hpp"

namespace mirt::api_bridge {

inline constexpr std::uint16_t SERVER_PORT = 47340;
// "http://127.0.0.1:47340"
std::string base_url();

// Blocks until the server answers its health check or fails; the error text is for the user.
std::expected<void, std::string> start(const Bundle& bundle);
// Never fails; safe to call twice and from any thread.
void stop();

std::vector<std::int32_t> port_listeners();
std::string server_path(const std::filesystem::path& runtime);
std::string log_tail(const std::filesystem::path& log_path);
// The runtime to spawn: the shipped one, or a private copy when it lies inside an app bundle.
std::expected<std::filesystem::path, std::string> node_for_spawn(
    const std::filesystem::path& runtime);

// Test hook: stops and forgets any server.
void reset_for_tests();

}  // namespace mirt::api_bridge
