// Watching the healthy server: its exit is noticed at once (a pidfd that becomes readable when
// the process ends), the child is reaped, and whoever supervises the engine is told.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "mirt/engine_server.hpp"
#include "mirt/engine_server/internal.hpp"
#include "platform/listeners.hpp"
#include "support/log.hpp"
#include "support/unique_fd.hpp"

namespace mirt::engine_server {
namespace {

using namespace std::chrono_literals;

support::UniqueFd open_pidfd(int pid) {
#if defined(SYS_pidfd_open)
    return support::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return support::UniqueFd();
#endif
}

// Blocks until the process has ended; without a pidfd (older kernels) it polls the process while
// its supervisor lasts.
void wait_for_end(const std::weak_ptr<EngineServer>& supervisor, const support::UniqueFd& pidfd,
                  int pid) {
    if (pidfd) {
        pollfd pfd{pidfd.get(), POLLIN, 0};
        while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
        }
        return;
    }
    // A zombie still answers signal 0; only a reaped (or reused) pid stops this loop.
    for (;;) {
        std::this_thread::sleep_for(100ms);
        auto server = supervisor.lock();
        if (!server) return;
        auto slot = server->SERVER.lock();
        if (!slot->handle || slot->handle->child.pid() != pid) return;
        auto polled = slot->handle->child.try_wait();
        if (!polled || *polled) return;
    }
}

// The server of `generation` when it is still in the slot (no stop() took it).
std::optional<ServerProcess> take_if_current(EngineServer& server, std::uint64_t generation,
                                             std::filesystem::path& log_path) {
    auto slot = server.SERVER.lock();
    if (!slot->handle || slot->generation != generation) return std::nullopt;
    log_path = slot->log_path;
    server.SERVING.store(false);
    return std::exchange(slot->handle, std::nullopt);
}

// Holds the supervisor only while it acts: a supervisor that ends meanwhile has stopped the
// server.
void watch(const std::weak_ptr<EngineServer>& supervisor, support::UniqueFd pidfd, int pid,
           std::uint64_t generation, const ExitListener& on_exit) {
    wait_for_end(supervisor, pidfd, pid);
    auto server = supervisor.lock();
    if (!server) return;
    std::filesystem::path log_path;
    auto ended = take_if_current(*server, generation, log_path);
    if (!ended) return;
    std::string described = ended->child.wait().value_or(support::ExitStatus{}).describe();
    log::get(log::ENGINE_SERVER)
        ->warn("Mirt server exited ({}).\n\n{}", described, log_tail(log_path));
    if (on_exit) on_exit(described, generation);
}

// Asked before every post, several times a minute, to skip posts that cannot succeed: a
// server's own listener stays its own while it lives, and its exit clears SERVING at once, so
// a confirmation holds for a while per server; a refusal is never kept. What keeps the token
// from anyone else is the check of each post's own connection (connection_reaches_engine).
constexpr auto OWNERSHIP_HOLDS_FOR = 30s;

}  // namespace

bool EngineServer::engine_serving() {
    if (!SERVING.load()) return false;
    int pid = 0;
    std::uint64_t generation = 0;
    {
        auto slot = SERVER.lock();
        if (!slot->handle) return false;
        pid = slot->handle->child.pid();
        generation = slot->generation;
    }
    auto cell = CONFIRMED_OWNERSHIP.lock();
    const auto now = std::chrono::steady_clock::now();
    if (cell->generation == generation && now - cell->confirmed < OWNERSHIP_HOLDS_FOR) return true;
    cell->generation.reset();
    if (!detail::listener_is_ours(*this, pid)) return false;
    cell->generation = generation;
    cell->confirmed = now;
    return true;
}

bool EngineServer::connection_reaches_engine(const http::Connection& connection) {
    if (connection.remote_ip != SERVER_HOST || connection.remote_port != SERVER_PORT) return true;
    int pid = 0;  // no engine of ours: nothing on the port is ours
    {
        auto slot = SERVER.lock();
        if (slot->handle) pid = slot->handle->child.pid();
    }
    auto held = detail::listener_ownership(*this).connection_held_by_tree(
        pid, SERVER_PORT, static_cast<std::uint16_t>(connection.local_port));
    if (held && *held) return true;
    log::get(log::ENGINE_SERVER)
        ->warn("port {} is not our engine's: nothing was sent to it ({})", SERVER_PORT,
               held ? "another process holds it" : held.error());
    return false;
}

namespace detail {

bool listener_is_ours(EngineServer& server, int pid) {
    auto held = listener_ownership(server).held_by_tree(pid, SERVER_PORT);
    return held && *held;
}

void watch_server(EngineServer& server, int pid, std::uint64_t generation, ExitListener on_exit) {
    // Opened here, while the child is in the slot and unreaped, so the pid cannot be reused.
    auto pidfd = open_pidfd(pid);
    server.SERVING.store(true);
    std::thread(watch, server.weak_from_this(), std::move(pidfd), pid, generation,
                std::move(on_exit))
        .detach();
}

}  // namespace detail
}  // namespace mirt::engine_server
