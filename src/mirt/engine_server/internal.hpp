#pragma once
// Pieces of the engine server's supervisor shared by its source files.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mirt/engine_server.hpp"
#include "support/unique_fd.hpp"

namespace platform {
class ListenerOwnership;
}

namespace mirt::engine_server::detail {

// Current values of the test hooks, or the real ones.
std::filesystem::path lsof_program();
std::chrono::milliseconds health_deadline();
std::optional<std::filesystem::path> current_exe();
platform::ListenerOwnership& listener_ownership();
void reset_hooks();

// The port's listener belongs to process `pid` or its children; false when that is unknown.
bool listener_is_ours(int pid);

// Watches the stored server of `generation` (its pid given) from a thread of its own and, when
// it exits without stop(), reaps it, logs the exit with the log's tail and tells the listener.
void watch_server(int pid, std::uint64_t generation);
// The server is no longer healthy (taken out of the slot).
void mark_down();
void clear_exit_listener();

// Signals our own engines (processes of `runtime`) that listen on the port, then checks with a
// connection and a bind that it is free.
std::expected<void, StartError> clear_port(const std::filesystem::path& runtime);
// Why the port stands in a server's way now (a listener, or a socket bound to its address), or
// none when a server could take it.
std::optional<StartError> port_in_the_way();

// logs/server.log under the app data directory, truncated, and the write end of the pipe that
// carries the server's standard output and standard error into it (twice, one for each). A
// thread of its own copies the output into the file until the server and its children are gone,
// starting the file afresh past 1 MiB.
struct ServerLog {
    std::filesystem::path path;
    support::UniqueFd out;
    support::UniqueFd err;
};
std::expected<ServerLog, std::string> open_server_log(const std::filesystem::path& app_data);
// Waits (at most `limit`) until the output of the servers started so far is all in the file.
void drain_server_log(std::chrono::milliseconds limit);

// One health probe: true when the server names this product and this bundle version.
bool health_ready(std::string_view bundle_version);

}  // namespace mirt::engine_server::detail
