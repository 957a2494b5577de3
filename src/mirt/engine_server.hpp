#pragma once
// The engine server: started from one installed bundle on the Node.js runtime, on
// 127.0.0.1:SERVER_PORT, healthy when it names this product and bundle; stopped by closing its
// standard input. At most one runs at a time; its handle lives in SERVER.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/bundle_manager/types.hpp"
#include "support/child_process.hpp"
#include "support/http.hpp"
#include "support/unique_fd.hpp"

namespace platform {
class ListenerOwnership;
}

namespace mirt::engine_server {

inline constexpr std::uint16_t SERVER_PORT = 47340;
inline constexpr std::string_view SERVER_HOST = "127.0.0.1";
// "http://127.0.0.1:47340"
std::string base_url();

// Runs server.js (argv[1]) and ends the process as soon as its standard input ends or fails.
inline constexpr std::string_view SERVER_WRAPPER =
    "process.stdin.on('end',()=>process.exit(0));process.stdin.on('error',()=>process.exit(0));"
    "process.stdin.resume();require(process.argv[1]);";

inline constexpr std::chrono::seconds HEALTH_DEADLINE{30};

// The per-run secret that only this process and its engine know: the engine serves its API
// (health aside) only to requests that carry it, so other local users can neither read the
// recorded activity nor post to it. The engine finds it in its environment; the recorder sends
// it as "Authorization: Bearer <token>", the main window's web view as a cookie. 32 random
// bytes as hex, made once per process and never logged.
inline constexpr std::string_view ENGINE_TOKEN_ENV = "MIRT_ENGINE_TOKEN";
inline constexpr std::string_view ENGINE_TOKEN_COOKIE = "mirt_engine_token";
std::expected<std::string, std::string> engine_token();
// The request header that carries the token.
std::expected<std::string, std::string> engine_authorization();

// The reply of GET /api/health; other members are ignored.
struct Health {
    std::string app;
    std::optional<std::string> bundle_version;  // "bundleVersion": string, null or absent
};
struct HealthEnvelope {
    Health data;
};
std::expected<HealthEnvelope, std::string> parse_health_envelope(std::string_view body);

// A started server: the child and the write end of its standard input (close-on-exec, so no
// other child keeps it open). Closing that end asks the server to stop.
struct ServerProcess {
    support::ChildProcess child;
    support::UniqueFd stdin_writer;
};

// The slot of the one server. The lock is held only to store, take or poll the handle.
// `generation` counts the servers stored, so a watch never takes a later server's handle.
struct ServerSlot {
    std::mutex mutex;
    std::optional<ServerProcess> handle;
    std::uint64_t generation = 0;
    std::filesystem::path log_path;
};
extern ServerSlot SERVER;

// Why a start failed, for the callers that act on it. Only a server that exited during its start
// or never answered while it ran is the bundle's fault.
enum class StartFault {
    exited,
    health_timeout,
    port_taken,    // another program listens on the port
    port_busy,     // a socket that does not listen holds the address (an outgoing connection)
    spawn_failed,  // the runtime could not be run
    setup_failed,  // the data, runtime or log folder could not be prepared
};
struct StartError {
    StartFault fault;
    std::string text;  // for the user

    bool bundle_at_fault() const {
        return fault == StartFault::exited || fault == StartFault::health_timeout;
    }
    // The reason code that goes with the text (mirt/reasons.hpp).
    std::string_view reason() const;
};

// Stops any earlier server, clears the port, spawns the bundle's server.js and waits until it
// answers its health check (30 s at most).
std::expected<void, StartError> start(const Bundle& bundle);
// Closes the server's standard input, waits up to 1.5 s, then kills it. Never fails; safe to
// call twice and from any thread.
void stop();

// Told, on the watch thread, that the healthy server exited without being stopped; receives
// its exit status as "exit status: 3" or "signal: 9 (SIGKILL)" and the server's generation. The
// child has been reaped and the slot emptied by then. Unset: the exit is only logged.
using ExitListener = std::function<void(const std::string& status, std::uint64_t generation)>;
void set_exit_listener(ExitListener listener);

// True while the started server is healthy and the socket on the port is its own: the only
// time anything may be posted to it.
bool engine_serving();

// Whether a request that carries the token may be sent on this connection, which stands and
// has carried nothing yet: only when it goes to the engine's address and its server end is our
// engine's (accepted by it, or waiting on its listener). Unlike engine_serving() this leaves
// no moment in which the port could change hands. Connections to other addresses are the
// caller's own choice and pass.
bool connection_reaches_engine(const http::Connection& connection);

// Process ids of this user listening on 127.0.0.1:SERVER_PORT as lsof reports them, without
// this process; empty when lsof cannot be run.
std::vector<std::int32_t> port_listeners();
// PATH for the server: the runtime's directory first, then this process's PATH.
std::string server_path(const std::filesystem::path& runtime);
// The last 12 lines of the server log for an error message, or a pointer to the empty log.
std::string log_tail(const std::filesystem::path& log_path);
// The runtime shipped beside the executable, else the bare `node` from PATH (with a warning).
std::filesystem::path bundled_runtime();
// The runtime to spawn: the given one, or a private copy under the app data directory when it
// lies inside an application bundle (*.app/Contents/MacOS/node).
std::expected<std::filesystem::path, std::string> node_for_spawn(
    const std::filesystem::path& runtime);

// Test hooks. Unset values restore the real ones; reset_for_tests() unsets them all.
namespace test_hooks {
void set_lsof_path(std::optional<std::filesystem::path> path);
void set_health_deadline(std::optional<std::chrono::milliseconds> deadline);
// The running executable as the runtime choice sees it.
void set_current_exe(std::optional<std::filesystem::path> path);
// Who holds the port, as the supervisor asks it; nullptr restores the system's answer.
void set_listener_ownership(platform::ListenerOwnership* ownership);
}  // namespace test_hooks

// Stops and forgets any server, drops the exit listener and resets the test hooks.
void reset_for_tests();

}  // namespace mirt::engine_server
