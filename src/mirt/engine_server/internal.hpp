#pragma once
// Pieces of the engine server's supervisor shared by its source files.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mirt/engine_server.hpp"
#include "support/unique_fd.hpp"

namespace platform {
class ListenerOwnership;
}

namespace mirt::engine_server::detail {

// The supervisor's settings, or the real values where they leave them unset.
std::filesystem::path lsof_program(EngineServer& server);
std::optional<std::filesystem::path> current_exe(EngineServer& server);
platform::ListenerOwnership& listener_ownership(EngineServer& server);

// The port's listener belongs to process `pid` or its children; false when that is unknown.
bool listener_is_ours(EngineServer& server, int pid);

// Watches the stored server of `generation` (its pid given) from a thread of its own and, when
// it exits without stop(), reaps it, logs the exit with the log's tail and tells `on_exit`.
void watch_server(EngineServer& server, int pid, std::uint64_t generation, ExitListener on_exit);

// Signals our own engines (processes of `runtime`) that `lsof` lists on the port, then checks
// with a connection and a bind that it is free.
std::expected<void, StartError> clear_port(const std::filesystem::path& runtime,
                                           const std::filesystem::path& lsof);
// Why the port stands in a server's way now (a listener, which `lsof` names, or a socket bound
// to its address), or none when a server could take it.
std::optional<StartError> port_in_the_way(const std::filesystem::path& lsof);

// How far the copiers of the servers' output have come: each server's copier has a number, and
// `finished` is the highest whose output is all in its file.
struct Drain {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t started = 0;
    std::uint64_t finished = 0;
};

// logs/server.log under the app data directory, truncated, and the write end of the pipe that
// carries the server's standard output and standard error into it (twice, one for each). A
// thread of its own copies the output into the file until the server and its children are gone,
// starting the file afresh past 1 MiB, and then tells `drain`.
struct ServerLog {
    std::filesystem::path path;
    support::UniqueFd out;
    support::UniqueFd err;
};
std::expected<ServerLog, std::string> open_server_log(const std::filesystem::path& app_data,
                                                      std::shared_ptr<Drain> drain);
// Waits (at most `limit`) until the output of the servers started so far is all in the file.
void drain_server_log(Drain& drain, std::chrono::milliseconds limit);

// One health probe: true when the server names this product and this bundle version.
bool health_ready(std::string_view bundle_version);

}  // namespace mirt::engine_server::detail
