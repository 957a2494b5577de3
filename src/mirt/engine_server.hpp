#pragma once
// The engine server: started from one installed bundle on the Node.js runtime, on
// 127.0.0.1:SERVER_PORT, healthy when it names this product and bundle; stopped by closing its
// standard input. At most one runs at a time, supervised by the application's `EngineServer`
// (app.server); each test makes its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/bundle_manager/types.hpp"
#include "support/child_process.hpp"
#include "support/guarded_value.hpp"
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

// The slot of the one server: its handle, the count of servers stored (so a watch never takes a
// later server's handle) and its log. Held only to store, take or poll the handle.
struct ServerSlot {
    std::optional<ServerProcess> handle;
    std::uint64_t generation = 0;
    std::filesystem::path log_path;
};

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

// Told, on the watch thread, that the healthy server exited without being stopped; receives
// its exit status as "exit status: 3" or "signal: 9 (SIGKILL)" and the server's generation. The
// child has been reaped and the slot emptied by then. None: the exit is only logged.
using ExitListener = std::function<void(const std::string& status, std::uint64_t generation)>;

namespace detail {
struct Drain;
}

// The engine server's supervisor: the one server, whether it serves and whose listener holds
// the port, and where it finds its tools. Always held by a shared pointer (create()): the thread
// that watches a server holds it weakly, so the supervisor's end stops its server and silences the
// watch.
class EngineServer : public std::enable_shared_from_this<EngineServer> {
    struct Made {
        explicit Made() = default;
    };

  public:
    // Where the supervisor looks for what it asks the system; unset values are the real ones.
    struct Settings {
        std::optional<std::filesystem::path> lsof_path = std::nullopt;
        std::chrono::milliseconds health_deadline = HEALTH_DEADLINE;
        // The running executable as the runtime choice sees it.
        std::optional<std::filesystem::path> current_exe = std::nullopt;
        // Who holds the port; none: the system's answer.
        platform::ListenerOwnership* ownership = nullptr;
    };
    // The last confirmation that the port's listener is the server's own.
    struct Ownership {
        std::optional<std::uint64_t> generation;
        std::chrono::steady_clock::time_point confirmed;
    };

    static std::shared_ptr<EngineServer> create();
    static std::shared_ptr<EngineServer> create(Settings settings);
    EngineServer(Made, Settings settings);
    // Stops the server.
    ~EngineServer();
    EngineServer(const EngineServer&) = delete;
    EngineServer& operator=(const EngineServer&) = delete;

    // Stops any earlier server, clears the port, spawns the bundle's server.js and waits until
    // it answers its health check (30 s at most). `on_exit` hears of the healthy server's
    // exit; it lives with the server's watch, so what it holds never outlives the server.
    std::expected<void, StartError> start(const Bundle& bundle, ExitListener on_exit = nullptr);
    // Closes the server's standard input, waits up to 1.5 s, then kills it. Never fails; safe to
    // call twice and from any thread.
    void stop();
    // True while the started server is healthy and the socket on the port is its own: the only
    // time anything may be posted to it.
    bool engine_serving();
    // Whether a request that carries the token may be sent on this connection, which stands
    // and has carried nothing yet: only when it goes to the engine's address and its server end
    // is our engine's (accepted by it, or waiting on its listener). Unlike engine_serving() this
    // leaves no moment in which the port could change hands. Connections to other addresses
    // are the caller's own choice and pass.
    bool connection_reaches_engine(const http::Connection& connection);

    support::Guarded<ServerSlot> SERVER;
    // The stored server is healthy; cleared as soon as it is taken out of the slot.
    std::atomic<bool> SERVING{false};
    support::Guarded<Ownership> CONFIRMED_OWNERSHIP;
    support::Guarded<Settings> SETTINGS;
    // Whether the copiers of the servers' output have reached its end; shared with them.
    std::shared_ptr<detail::Drain> DRAIN;
};

// Process ids of this user listening on 127.0.0.1:SERVER_PORT as `lsof` (by default the
// system's) reports them, without this process; empty when lsof cannot be run.
std::vector<std::int32_t> port_listeners();
std::vector<std::int32_t> port_listeners(const std::filesystem::path& lsof);
// PATH for the server: the runtime's directory first, then this process's PATH.
std::string server_path(const std::filesystem::path& runtime);
// The last 12 lines of the server log for an error message, or a pointer to the empty log.
std::string log_tail(const std::filesystem::path& log_path);
// The runtime shipped beside the running executable `exe`, else the bare `node` from PATH (with a
// warning).
std::filesystem::path bundled_runtime(const std::optional<std::filesystem::path>& exe);
// The runtime to spawn: the given one, or a private copy under the app data directory when it
// lies inside an application bundle (*.app/Contents/MacOS/node).
std::expected<std::filesystem::path, std::string> node_for_spawn(
    const std::filesystem::path& runtime);

}  // namespace mirt::engine_server
