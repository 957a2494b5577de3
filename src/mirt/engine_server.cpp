#include "mirt/engine_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <thread>
#include <utility>

#include "mirt/bundle_manager/store.hpp"
#include "mirt/config.hpp"
#include "mirt/engine_server/internal.hpp"
#include "mirt/reasons.hpp"
#include "platform/system.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"

extern char** environ;

namespace mirt::engine_server {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto STOP_GRACE = 1500ms;
// How long a failed start waits for the server's last words to reach its log.
constexpr auto LOG_DRAIN = 1000ms;
// A refused probe on loopback costs microseconds; a long interval only delays the window.
constexpr auto HEALTH_POLL = 20ms;

std::vector<std::string> server_environment(const fs::path& runtime, const Bundle& bundle,
                                            const fs::path& app_data, const std::string& token) {
    constexpr std::array<std::string_view, 7> replaced = {
        "PATH",          "HOSTNAME", "PORT", "NODE_ENV", "MIRT_HOME", "MIRT_BUNDLE_VERSION",
        ENGINE_TOKEN_ENV};
    const auto launcher_only = platform::launcher_only_environment();
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        if (std::ranges::find(replaced, name) == replaced.end() &&
            std::ranges::find(launcher_only, name) == launcher_only.end()) {
            env.emplace_back(text);
        }
    }
    env.push_back("PATH=" + server_path(runtime));
    env.push_back(fmt::format("HOSTNAME={}", SERVER_HOST));
    env.push_back(fmt::format("PORT={}", SERVER_PORT));
    env.push_back("NODE_ENV=production");
    env.push_back("MIRT_HOME=" + app_data.string());
    env.push_back("MIRT_BUNDLE_VERSION=" + bundle.version);
    env.push_back(fmt::format("{}={}", ENGINE_TOKEN_ENV, token));
    return env;
}

std::string spawn_failure(const fs::path& runtime, int errnum) {
    return fmt::format("Couldn't run the bundled Node.js runtime ({}): {}. Reinstall Mirt from {}.",
                       runtime.string(), support::os_error_text(errnum), config::DOWNLOAD_SITE);
}

std::unexpected<StartError> failed(StartFault fault, std::string text) {
    return std::unexpected(StartError{fault, std::move(text)});
}

std::expected<ServerProcess, StartError> spawn_server(const fs::path& runtime, const Bundle& bundle,
                                                      const fs::path& app_data,
                                                      detail::ServerLog log) {
    auto token = engine_token();
    if (!token) return failed(StartFault::setup_failed, token.error());
    int fds[2];
    // Close-on-exec: another child holding the write end would keep the server from ever
    // seeing the end of its input.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return failed(StartFault::spawn_failed, spawn_failure(runtime, errno));
    }
    support::UniqueFd reader(fds[0]);
    support::UniqueFd writer(fds[1]);
    auto child = support::ChildProcess::spawn({
        .program = runtime.string(),
        .args = {"--eval", std::string(SERVER_WRAPPER), (bundle.dir / "server.js").string()},
        .env = server_environment(runtime, bundle, app_data, *token),
        .cwd = bundle.dir,
        .stdin_fd = reader.get(),
        .stdout_fd = log.out.get(),
        .stderr_fd = log.err.get(),
    });
    if (!child) return failed(StartFault::spawn_failed, spawn_failure(runtime, child.error()));
    return ServerProcess{std::move(*child), std::move(writer)};
}

// Returns the server's generation and pid.
std::pair<std::uint64_t, int> store_server(EngineServer& supervisor, ServerProcess server,
                                           const fs::path& log_path) {
    std::optional<ServerProcess> previous;
    std::pair<std::uint64_t, int> stored;
    {
        auto slot = supervisor.SERVER.lock();
        stored = {++slot->generation, server.child.pid()};
        slot->log_path = log_path;
        previous = std::exchange(slot->handle, std::move(server));
    }
    // `previous` (none in practice: starts do not overlap) is killed and reaped here, unlocked.
    return stored;
}

// The exit status when the stored server has already exited.
std::optional<support::ExitStatus> exited_server(EngineServer& supervisor) {
    auto slot = supervisor.SERVER.lock();
    if (!slot->handle) return std::nullopt;
    auto polled = slot->handle->child.try_wait();
    return polled ? *polled : std::nullopt;
}

// A server that exited during its start: its own fault, unless its address was taken (its
// listen then failed with EADDRINUSE, which is no fault of the bundle).
StartError exit_during_start(EngineServer& supervisor, const support::ExitStatus& status,
                             const fs::path& log_path) {
    detail::drain_server_log(*supervisor.DRAIN, LOG_DRAIN);
    if (auto in_the_way = detail::port_in_the_way(detail::lsof_program(supervisor))) {
        return std::move(*in_the_way);
    }
    return {StartFault::exited, fmt::format("Mirt server exited during startup ({}).\n\n{}",
                                            status.describe(), log_tail(log_path))};
}

std::expected<void, StartError> wait_for_health(EngineServer& supervisor, const Bundle& bundle,
                                                const fs::path& log_path, Clock::time_point spawned,
                                                int pid) {
    const auto limit = supervisor.SETTINGS.lock()->health_deadline;
    const auto deadline = spawned + limit;
    for (;;) {
        if (auto status = exited_server(supervisor)) {
            supervisor.stop();
            return std::unexpected(exit_during_start(supervisor, *status, log_path));
        }
        if (detail::health_ready(bundle.version)) {
            // An answer from a program that took the port is no engine of ours.
            if (!detail::listener_is_ours(supervisor, pid)) {
                supervisor.stop();
                return failed(StartFault::port_taken,
                              fmt::format("port {} is held by another program", SERVER_PORT));
            }
            log::get(log::ENGINE_SERVER)->info("Mirt server listening on {}", base_url());
            return {};
        }
        if (Clock::now() >= deadline) {
            supervisor.stop();
            detail::drain_server_log(*supervisor.DRAIN, LOG_DRAIN);
            return failed(
                StartFault::health_timeout,
                fmt::format("Mirt server did not respond within {}s.\n\n{}",
                            std::chrono::duration_cast<std::chrono::seconds>(limit).count(),
                            log_tail(log_path)));
        }
        std::this_thread::sleep_for(HEALTH_POLL);
    }
}

}  // namespace

std::string base_url() {
    return fmt::format("http://{}:{}", SERVER_HOST, SERVER_PORT);
}

std::string_view StartError::reason() const {
    switch (fault) {
        case StartFault::exited:
            return reasons::ENGINE_EXITED;
        case StartFault::health_timeout:
            return reasons::HEALTH_TIMEOUT;
        case StartFault::port_taken:
            return reasons::PORT_TAKEN;
        case StartFault::port_busy:
            return reasons::PORT_BUSY;
        case StartFault::spawn_failed:
            return reasons::RUNTIME_MISSING;
        case StartFault::setup_failed:
            break;
    }
    return reasons::START_FAILED;
}

std::shared_ptr<EngineServer> EngineServer::create() {
    return create(Settings{});
}

std::shared_ptr<EngineServer> EngineServer::create(Settings settings) {
    return std::make_shared<EngineServer>(Made{}, std::move(settings));
}

EngineServer::EngineServer(Made, Settings settings)
    : SETTINGS(std::move(settings)), DRAIN(std::make_shared<detail::Drain>()) {}

EngineServer::~EngineServer() {
    stop();
}

std::expected<void, StartError> EngineServer::start(const Bundle& bundle, ExitListener on_exit) {
    stop();
    // The runtime is chosen first: only its processes are stopped to clear the port.
    auto runtime = node_for_spawn(bundled_runtime(detail::current_exe(*this)));
    if (!runtime) return failed(StartFault::setup_failed, runtime.error());
    if (auto cleared = detail::clear_port(*runtime, detail::lsof_program(*this)); !cleared) {
        return cleared;
    }
    auto app_data = bundle_manager::app_data_dir();
    if (!app_data) return failed(StartFault::setup_failed, app_data.error());
    auto log = detail::open_server_log(*app_data, DRAIN);
    if (!log) return failed(StartFault::setup_failed, log.error());
    fs::path log_path = log->path;
    log::get(log::ENGINE_SERVER)
        ->info("starting Mirt server v{}: {} {} (log {})", bundle.version, runtime->string(),
               (bundle.dir / "server.js").string(), log_path.string());
    auto server = spawn_server(*runtime, bundle, *app_data, std::move(*log));
    const auto spawned = Clock::now();
    if (!server) return std::unexpected(server.error());
    auto [generation, pid] = store_server(*this, std::move(*server), log_path);
    auto healthy = wait_for_health(*this, bundle, log_path, spawned, pid);
    if (healthy) detail::watch_server(*this, pid, generation, std::move(on_exit));
    return healthy;
}

void EngineServer::stop() {
    std::optional<ServerProcess> server;
    {
        auto slot = SERVER.lock();
        server = std::exchange(slot->handle, std::nullopt);
        SERVING.store(false);
    }
    if (!server) return;
    server->stdin_writer.reset();  // the wrapper exits at the end of its input
    const auto closed = Clock::now();
    for (;;) {
        if (Clock::now() - closed >= STOP_GRACE) {
            server->child.signal(SIGKILL);
            (void)server->child.wait();
            return;
        }
        auto polled = server->child.try_wait();
        if (polled && *polled) return;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace mirt::engine_server
