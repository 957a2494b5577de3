// Watching the healthy server: its exit is noticed at once (a pidfd that becomes readable when
// the process ends), the child is reaped, and whoever supervises the engine is told.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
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

std::atomic<bool> SERVING{false};

struct ListenerCell {
    std::mutex mutex;
    ExitListener listener;
};
ListenerCell& exit_listener() {
    static ListenerCell cell;
    return cell;
}

support::UniqueFd open_pidfd(int pid) {
#if defined(SYS_pidfd_open)
    return support::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return support::UniqueFd();
#endif
}

// Blocks until the process has ended; without a pidfd (older kernels) it polls the process.
void wait_for_end(const support::UniqueFd& pidfd, int pid) {
    if (pidfd) {
        pollfd pfd{pidfd.get(), POLLIN, 0};
        while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
        }
        return;
    }
    // A zombie still answers signal 0; only a reaped (or reused) pid stops this loop.
    for (;;) {
        std::this_thread::sleep_for(100ms);
        std::lock_guard lock(SERVER.mutex);
        if (!SERVER.handle || SERVER.handle->child.pid() != pid) return;
        auto polled = SERVER.handle->child.try_wait();
        if (!polled || *polled) return;
    }
}

// The server of `generation` when it is still in the slot (no stop() took it).
std::optional<ServerProcess> take_if_current(std::uint64_t generation,
                                             std::filesystem::path& log_path) {
    std::lock_guard lock(SERVER.mutex);
    if (!SERVER.handle || SERVER.generation != generation) return std::nullopt;
    log_path = SERVER.log_path;
    SERVING.store(false);
    return std::exchange(SERVER.handle, std::nullopt);
}

void watch(support::UniqueFd pidfd, int pid, std::uint64_t generation) {
    wait_for_end(pidfd, pid);
    std::filesystem::path log_path;
    auto server = take_if_current(generation, log_path);
    if (!server) return;
    std::string described = server->child.wait().value_or(support::ExitStatus{}).describe();
    log::get(log::ENGINE_SERVER)
        ->warn("Mirt server exited ({}).\n\n{}", described, log_tail(log_path));
    ExitListener listener;
    {
        std::lock_guard lock(exit_listener().mutex);
        listener = exit_listener().listener;
    }
    if (listener) listener(described, generation);
}

// Asked before every post, several times a minute, to skip posts that cannot succeed: a
// server's own listener stays its own while it lives, and its exit clears SERVING at once, so
// a confirmation holds for a while per server; a refusal is never kept. What keeps the token
// from anyone else is the check of each post's own connection (connection_reaches_engine).
constexpr auto OWNERSHIP_HOLDS_FOR = 30s;

struct OwnershipCell {
    std::mutex mutex;
    std::optional<std::uint64_t> generation;
    std::chrono::steady_clock::time_point confirmed;
};
OwnershipCell& confirmed_ownership() {
    static OwnershipCell cell;
    return cell;
}

}  // namespace

void set_exit_listener(ExitListener listener) {
    std::lock_guard lock(exit_listener().mutex);
    exit_listener().listener = std::move(listener);
}

bool engine_serving() {
    if (!SERVING.load()) return false;
    int pid = 0;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(SERVER.mutex);
        if (!SERVER.handle) return false;
        pid = SERVER.handle->child.pid();
        generation = SERVER.generation;
    }
    auto& cell = confirmed_ownership();
    std::lock_guard lock(cell.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (cell.generation == generation && now - cell.confirmed < OWNERSHIP_HOLDS_FOR) return true;
    cell.generation.reset();
    if (!detail::listener_is_ours(pid)) return false;
    cell.generation = generation;
    cell.confirmed = now;
    return true;
}

bool connection_reaches_engine(const http::Connection& connection) {
    if (connection.remote_ip != SERVER_HOST || connection.remote_port != SERVER_PORT) return true;
    int pid = 0;  // no engine of ours: nothing on the port is ours
    {
        std::lock_guard lock(SERVER.mutex);
        if (SERVER.handle) pid = SERVER.handle->child.pid();
    }
    auto held = detail::listener_ownership().connection_held_by_tree(
        pid, SERVER_PORT, static_cast<std::uint16_t>(connection.local_port));
    if (held && *held) return true;
    log::get(log::ENGINE_SERVER)
        ->warn("port {} is not our engine's: nothing was sent to it ({})", SERVER_PORT,
               held ? "another process holds it" : held.error());
    return false;
}

namespace detail {

bool listener_is_ours(int pid) {
    auto held = listener_ownership().held_by_tree(pid, SERVER_PORT);
    return held && *held;
}

void watch_server(int pid, std::uint64_t generation) {
    // Opened here, while the child is in the slot and unreaped, so the pid cannot be reused.
    auto pidfd = open_pidfd(pid);
    SERVING.store(true);
    std::thread(watch, std::move(pidfd), pid, generation).detach();
}

void mark_down() {
    SERVING.store(false);
}

void clear_exit_listener() {
    set_exit_listener(nullptr);
}

}  // namespace detail
}  // namespace mirt::engine_server
