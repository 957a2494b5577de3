#include "mirt/native/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <expected>
#include <future>
#include <system_error>
#include <thread>

#include "support/child_process.hpp"
#include "support/os_error.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace mirt::native::process {
namespace {

using support::ChildProcess;
using support::UniqueFd;

void write_stderr(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

struct Captured {
    std::string out;
    std::string err;
};

// Reads both pipes to their ends, or until `stop_fd` turns readable (after the kills, when a
// stray descendant may still hold a pipe open).
void drain(int out_fd, int err_fd, int stop_fd, Captured& captured) {
    std::array<pollfd, 3> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}}};
    std::string* sinks[2] = {&captured.out, &captured.err};
    char buffer[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[2].revents != 0) return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // poll skips negative descriptors
            }
        }
    }
}

// The worker: captures the output, then waits for the child to exit without reaping it, so
// its pid stays ours (and safe to signal) until the caller reaps it.
std::expected<Captured, int> capture(pid_t pid, int out_fd, int err_fd, int stop_fd) {
    Captured captured;
    drain(out_fd, err_fd, stop_fd, captured);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return captured;
}

// Runs `kill` from PATH and waits for it; its result does not matter.
void run_kill(std::vector<std::string> args) {
    auto killer = ChildProcess::spawn({.program = "kill", .args = std::move(args)});
    if (killer) (void)killer->wait();
}

void kill_overrun(pid_t pid) {
    // "--" keeps the group id an operand: procps-ng 4.0 reads "kill -9 -1234" as kill(-1, ...),
    // which would signal every process of the user.
    run_kill({"-9", "--", fmt::format("-{}", pid)});
    run_kill({"-9", fmt::format("{}", pid)});
    // The child is unreaped, so its pid and group cannot have been reused: this only matters when
    // `kill` could not be run, and keeps the join below from waiting forever.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

using Channel = std::promise<std::expected<Captured, int>>;

std::thread start_worker(Channel channel, pid_t pid, int out_fd, int err_fd, int stop_fd) {
    return std::thread([channel = std::move(channel), pid, out_fd, err_fd, stop_fd]() mutable {
        try {
            channel.set_value(capture(pid, out_fd, err_fd, stop_fd));
        } catch (...) {
            // A failed send counts as no message: the caller then kills the child.
        }
    });
}

std::optional<Output> to_output(Captured captured, const support::ExitStatus& status) {
    Output output;
    output.status = status.code();
    output.signal = status.signal();
    output.stdout_bytes = std::move(captured.out);
    output.stderr_bytes = std::move(captured.err);
    return output;
}

struct Running {
    ChildProcess child;
    UniqueFd out;  // read ends of the child's output pipes
    UniqueFd err;
    Pipe stop;  // tells the worker to give up on the pipes
    std::chrono::steady_clock::time_point deadline;
};

std::expected<Running, int> spawn_captured(const Command& command, std::chrono::seconds timeout) {
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());
    auto stop = make_pipe();
    if (!stop) return std::unexpected(stop.error());
    // Its own process group: the kill after an overrun reaches whatever the command started.
    auto child = ChildProcess::spawn({.program = command.program,
                                      .args = command.args,
                                      .stdout_fd = out->write.get(),
                                      .stderr_fd = err->write.get(),
                                      .own_process_group = true});
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!child) return std::unexpected(child.error());
    return Running{std::move(*child), std::move(out->read), std::move(err->read), std::move(*stop),
                   deadline};
}

// The worker's message, when it arrives before the deadline.
std::optional<std::expected<Captured, int>> await_message(
    std::future<std::expected<Captured, int>>& message,
    std::chrono::steady_clock::time_point deadline) {
    if (message.wait_until(deadline) != std::future_status::ready) return std::nullopt;
    try {
        return message.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // ended without sending: handled like an overrun
    }
}

}  // namespace

std::optional<Output> run_command_with_timeout(const Command& command, std::string_view label,
                                               std::chrono::seconds timeout) {
    auto running = spawn_captured(command, timeout);
    if (!running) {
        write_stderr(fmt::format("[Subprocess] failed to spawn {}: {}\n", label,
                                 support::os_error_text(running.error())));
        return std::nullopt;
    }
    const pid_t pid = running->child.pid();
    Channel channel;
    auto message = channel.get_future();
    std::thread worker;
    try {
        worker = start_worker(std::move(channel), pid, running->out.get(), running->err.get(),
                              running->stop.read.get());
    } catch (const std::system_error&) {
        ::kill(-pid, SIGKILL);
        return std::nullopt;  // the child's owner reaps it
    }
    if (auto received = await_message(message, running->deadline)) {
        worker.join();
        if (!*received) ::kill(-pid, SIGKILL);  // cannot happen in practice; never block below
        auto status = running->child.wait();
        if (!*received || !status) return std::nullopt;
        return to_output(std::move(**received), *status);
    }
    kill_overrun(pid);
    (void)::write(running->stop.write.get(), "x", 1);
    worker.join();
    (void)running->child.wait();
    write_stderr(fmt::format("[Subprocess] {} timed out after {}s; killed pid {}\n", label,
                             timeout.count(), pid));
    return std::nullopt;
}

std::string run_osascript(std::string_view script) {
    Command command{.program = "osascript", .args = {"-e", std::string(script)}};
    auto output = run_command_with_timeout(command, "osascript", std::chrono::seconds(5));
    if (!output) return {};
    if (!output->success()) {
        std::string err = support::decode_utf8_lossy(output->stderr_bytes);
        auto trimmed = support::trim_white_space(err);
        if (!trimmed.empty()) write_stderr(fmt::format("[AppleScript Error] {}\n", trimmed));
    }
    std::string text = support::decode_utf8_lossy(output->stdout_bytes);
    return std::string(support::trim_white_space(text));
}

}  // namespace mirt::native::process
