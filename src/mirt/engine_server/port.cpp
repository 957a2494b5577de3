#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "mirt/engine_server.hpp"
#include "mirt/engine_server/internal.hpp"
#include "platform/system.hpp"
#include "support/child_process.hpp"
#include "support/log.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace mirt::engine_server {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using support::UniqueFd;

std::optional<std::int32_t> parse_pid(std::string_view text) {
    // An optional sign, then digits only.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::vector<std::int32_t> parse_listeners(std::string_view output) {
    std::vector<std::int32_t> pids;
    const auto own = static_cast<std::int32_t>(::getpid());
    while (!output.empty()) {
        auto newline = output.find('\n');
        std::string_view line = output.substr(0, newline);
        output =
            newline == std::string_view::npos ? std::string_view{} : output.substr(newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto pid = parse_pid(support::trim_white_space(line));
        if (pid && *pid != own) pids.push_back(*pid);
    }
    return pids;
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return out;
        }
    }
}

// The file the runtime runs as, symbolic links resolved: what /proc shows for our engines.
std::optional<fs::path> runtime_executable(const fs::path& runtime) {
    std::error_code ec;
    if (runtime.has_parent_path()) {
        auto resolved = fs::canonical(runtime, ec);
        return ec ? std::nullopt : std::optional(resolved);
    }
    // A bare name runs from the first PATH entry that has it, as the spawn finds it.
    std::string_view path = std::getenv("PATH") ? std::getenv("PATH") : "";
    while (!path.empty()) {
        auto colon = path.find(':');
        fs::path dir(std::string(path.substr(0, colon)));
        path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
        if (dir.empty()) continue;
        auto resolved = fs::canonical(dir / runtime, ec);
        if (!ec && ::access(resolved.c_str(), X_OK) == 0) return resolved;
    }
    return std::nullopt;
}

// Only processes that run our runtime are ours to stop: a listener of another program (or a
// process we cannot inspect) is left alone, and the connection test then reports the port.
std::vector<std::int32_t> own_engines(std::vector<std::int32_t> pids, const fs::path& runtime) {
    auto expected = runtime_executable(runtime);
    std::erase_if(pids, [&](std::int32_t pid) {
        auto exe = pid > 0 ? platform::process_exe(pid) : std::nullopt;
        return !expected || !exe || *exe != *expected;
    });
    return pids;
}

void signal_listeners(const std::vector<std::int32_t>& pids, bool force) {
    log::get(log::ENGINE_SERVER)
        ->warn("port {} is held by pid {}; stopping it (force: {})", SERVER_PORT, pids, force);
    for (auto pid : pids) {
        // lsof's text decides the target: 0 or a negative number would signal process groups.
        if (pid > 0) ::kill(pid, force ? SIGKILL : SIGTERM);
    }
}

// Polls every 100 ms until none of our engines listens or `deadline` passes; true once free.
bool wait_until_free(std::chrono::steady_clock::time_point deadline, const fs::path& runtime,
                     const fs::path& lsof) {
    for (;;) {
        std::this_thread::sleep_for(100ms);
        if (own_engines(port_listeners(lsof), runtime).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

// A TCP connection to the port within 300 ms; refused or timed out means free.
bool port_accepts_connections() {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(SERVER_PORT);
    ::inet_pton(AF_INET, std::string(SERVER_HOST).c_str(), &addr.sin_addr);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) return false;
    pollfd pfd{sock.get(), POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&pfd, 1, 300);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    int error = 0;
    socklen_t len = sizeof error;
    return ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

// Whether the server could bind its address now, asked as Node binds it (SO_REUSEADDR, which
// passes over the closing connections of an earlier engine). A socket bound to the address
// without listening, such as an outgoing connection that got the port as its local one, fails
// it with EADDRINUSE.
bool address_bindable() {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return true;
    int one = 1;
    ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(SERVER_PORT);
    ::inet_pton(AF_INET, std::string(SERVER_HOST).c_str(), &addr.sin_addr);
    return ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
           errno != EADDRINUSE;
}

}  // namespace

std::vector<std::int32_t> port_listeners() {
    return port_listeners(platform::lsof_path());
}

std::vector<std::int32_t> port_listeners(const fs::path& lsof) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    UniqueFd reader(fds[0]);
    UniqueFd writer(fds[1]);
    // This user's listeners on the engine's own address only: another user's process, or one
    // on another loopback address, is none of ours.
    auto listed = support::ChildProcess::spawn(
        {.program = lsof.string(),
         .args = {"-nP", "-t", "-a", "-u", std::to_string(::getuid()),
                  fmt::format("-iTCP@{}:{}", SERVER_HOST, SERVER_PORT), "-sTCP:LISTEN"},
         .stdout_fd = writer.get()});
    writer.reset();
    if (!listed) return {};
    std::string output = read_all(reader.get());
    (void)listed->wait();
    return parse_listeners(support::decode_utf8_lossy(output));
}

namespace detail {

std::optional<StartError> port_in_the_way(const fs::path& lsof) {
    if (port_accepts_connections()) {
        return StartError{
            StartFault::port_taken,
            fmt::format("Port {} is held by another process (pid {}) that Mirt couldn't stop.",
                        SERVER_PORT, port_listeners(lsof))};
    }
    if (!address_bindable()) {
        return StartError{
            StartFault::port_busy,
            fmt::format("Port {} is in use by a connection on this computer.", SERVER_PORT)};
    }
    return std::nullopt;
}

std::expected<void, StartError> clear_port(const fs::path& runtime, const fs::path& lsof) {
    // A listener that could stand in the server's way on 127.0.0.1 accepts connections there (a
    // wildcard or dual-stack listener too): when none does, the start skips lsof, which reads
    // every process's descriptors and takes a noticeable part of a warm start.
    if (!port_accepts_connections()) {
        if (auto busy = port_in_the_way(lsof)) return std::unexpected(std::move(*busy));
        return {};
    }
    auto pids = own_engines(port_listeners(lsof), runtime);
    if (!pids.empty()) {
        signal_listeners(pids, false);
        if (!wait_until_free(std::chrono::steady_clock::now() + 3s, runtime, lsof)) {
            pids = own_engines(port_listeners(lsof), runtime);
            if (!pids.empty()) {
                signal_listeners(pids, true);
                wait_until_free(std::chrono::steady_clock::now() + 3s, runtime, lsof);
            }
        }
    }
    if (auto in_the_way = port_in_the_way(lsof)) return std::unexpected(std::move(*in_the_way));
    return {};
}

}  // namespace detail
}  // namespace mirt::engine_server
