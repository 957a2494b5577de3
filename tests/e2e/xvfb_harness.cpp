#include "e2e/xvfb_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

extern char** environ;

namespace mirt::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> merged_environment(const EnvOverrides& overrides) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : overrides) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::expected<pid_t, std::string> spawn_raw(const std::vector<std::string>& argv,
                                            const EnvOverrides& env, FileActions& files) {
    if (argv.empty()) return std::unexpected("spawn: empty argument vector");
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = merged_environment(env);
    auto arg_ptrs = pointers(args);
    auto env_ptrs = pointers(environment);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0].c_str(), &files.actions, nullptr, arg_ptrs.data(),
                          env_ptrs.data());
    if (rc != 0) return std::unexpected("spawn " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

int decode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                             const SpawnOptions& options) {
    FileActions files;
    const std::string sink = options.output ? options.output->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files.actions, 1, sink.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&files.actions, 1, 2);
    for (auto [from, to] : options.fds) posix_spawn_file_actions_adddup2(&files.actions, from, to);
    auto pid = spawn_raw(argv, options.env, files);
    if (!pid) return std::unexpected(pid.error());
    return ChildProcess(*pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    stop();
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0) return status_;
    const auto end = Clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = decode(status);
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ChildProcess::running() {
    return pid_ > 0 && !wait(std::chrono::milliseconds(0));
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGTERM);
    if (wait(grace)) return;
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
}

std::expected<CommandResult, std::string> run_command(const std::vector<std::string>& argv,
                                                      const EnvOverrides& env,
                                                      std::chrono::milliseconds timeout) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe: " + std::string(strerror(errno)));
    auto child = ChildProcess::spawn(argv, {.env = env, .output = {}, .fds = {{fds[1], 1}}});
    close(fds[1]);
    if (!child) {
        close(fds[0]);
        return std::unexpected(child.error());
    }
    CommandResult result;
    const auto end = Clock::now() + timeout;
    char buffer[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    auto status = child->wait(std::max(left, std::chrono::milliseconds(0)));
    if (!status) return std::unexpected(argv[0] + ": did not finish in time");
    result.status = *status;
    return result;
}

bool on_path(const std::string& program) {
    auto found = run_command({"sh", "-c", "command -v " + program}, {}, std::chrono::seconds(5));
    return found && found->status == 0;
}

std::vector<std::string> as_unprivileged(std::vector<std::string> argv) {
    std::vector<std::string> wrapped = {"setpriv", "--reuid=" + std::to_string(UNPRIVILEGED_UID),
                                        "--regid=" + std::to_string(UNPRIVILEGED_GID),
                                        "--clear-groups"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

bool xvfb_available() {
    return on_path("Xvfb");
}

std::expected<std::unique_ptr<XvfbSession>, std::string> XvfbSession::start(Options options) {
    std::unique_ptr<XvfbSession> session(new XvfbSession());
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe: " + std::string(strerror(errno)));
    // Xvfb writes the display number it took to this descriptor once it accepts clients.
    constexpr int CHILD_FD = 9;
    auto server = ChildProcess::spawn({"Xvfb", "-displayfd", std::to_string(CHILD_FD), "-screen",
                                       "0", options.screen, "-nolisten", "tcp", "-noreset"},
                                      {.env = {}, .output = {}, .fds = {{fds[1], CHILD_FD}}});
    close(fds[1]);
    if (!server) {
        close(fds[0]);
        return std::unexpected(server.error());
    }
    session->server_ = std::move(*server);
    std::string number;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos && Clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char c[16];
        ssize_t n = read(fds[0], c, sizeof c);
        if (n <= 0) break;
        number.append(c, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return std::unexpected("Xvfb did not start");
    session->display_ = ":" + number.substr(0, number.find('\n'));
    if (options.window_manager) {
        // Openbox runs its startup command once it manages windows; a window mapped before then
        // may be left unmanaged and unmapped.
        const auto ready = session->scratch_.path() / "openbox-ready";
        auto wm =
            session->launch({"openbox", "--sm-disable", "--startup", "touch " + ready.string()});
        if (!wm) return std::unexpected(wm.error());
        session->window_manager_ = std::move(*wm);
        if (!eventually([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(20))) {
            return std::unexpected("openbox did not start");
        }
    }
    return session;
}

std::expected<std::unique_ptr<PrivateBus>, std::string> PrivateBus::start(Options options) {
    std::unique_ptr<PrivateBus> bus(new PrivateBus());
    // The session bus's policy without its service directories: nothing is started on demand
    // (an accessibility bus asked for by a web view would outlive the test's processes).
    const auto config = bus->dir_.path() / "bus.conf";
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)"
        << bus->address() << R"(</listen>
  <policy context="default">)"
        << (options.any_user ? R"(
    <allow user="*"/>)"
                             : "")
        << R"(
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    if (options.any_user) {
        std::filesystem::permissions(
            bus->dir_.path(),
            std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
            std::filesystem::perm_options::add);
    }
    auto daemon = ChildProcess::spawn(
        {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"});
    if (!daemon) return std::unexpected(daemon.error());
    bus->daemon_ = std::move(*daemon);
    if (!eventually([&] { return std::filesystem::exists(bus->socket()); })) {
        return std::unexpected("dbus-daemon did not start");
    }
    return bus;
}

XvfbSession::~XvfbSession() {
    stop_server();
}

std::expected<CommandResult, std::string> XvfbSession::run(
    const std::vector<std::string>& argv) const {
    return run_command(argv, env());
}

std::expected<ChildProcess, std::string> XvfbSession::launch(
    const std::vector<std::string>& argv) const {
    return ChildProcess::spawn(argv, {.env = env(), .output = {}, .fds = {}});
}

void XvfbSession::stop_server() {
    if (window_manager_) window_manager_->stop();
    if (server_) server_->stop();
}

}  // namespace mirt::test
