#include "support/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

extern char** environ;

namespace mirt::support {
namespace {

// posix_spawn's attribute and file-action objects, destroyed with the scope.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int stream_action(posix_spawn_file_actions_t* actions, int fd, int target) {
    if (fd < 0) {
        int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        return posix_spawn_file_actions_addopen(actions, target, "/dev/null", flags, 0);
    }
    return posix_spawn_file_actions_adddup2(actions, fd, target);
}

int prepare(SpawnSetup& setup, const SpawnOptions& options) {
    if (int rc = stream_action(&setup.actions, options.stdin_fd, STDIN_FILENO)) return rc;
    if (int rc = stream_action(&setup.actions, options.stdout_fd, STDOUT_FILENO)) return rc;
    if (int rc = stream_action(&setup.actions, options.stderr_fd, STDERR_FILENO)) return rc;
    // Nothing beyond the three streams reaches a child, whatever a library opened without
    // close-on-exec.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1)) {
        return rc;
    }
    if (options.cwd) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd->c_str())) {
            return rc;
        }
    }
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    return posix_spawnattr_setflags(&setup.attr, flags);
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

bool ExitStatus::exited() const {
    return WIFEXITED(raw);
}
int ExitStatus::code() const {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
int ExitStatus::signal() const {
    return WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
}

std::string ExitStatus::describe() const {
    if (exited()) return fmt::format("exit status: {}", code());
    int signo = signal();
    const char* name = sigabbrev_np(signo);
    if (name) return fmt::format("signal: {} (SIG{})", signo, name);
    return fmt::format("signal: {}", signo);
}

std::expected<ChildProcess, int> ChildProcess::spawn(const SpawnOptions& options) {
    SpawnSetup setup;
    if (int rc = prepare(setup, options)) return std::unexpected(rc);
    std::vector<std::string> argv_strings;
    argv_strings.reserve(options.args.size() + 1);
    argv_strings.push_back(options.program);
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    auto argv = pointers(argv_strings);
    std::vector<std::string> env_strings = options.env.value_or(std::vector<std::string>{});
    auto envp = pointers(env_strings);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, options.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                          options.env ? envp.data() : environ);
    if (rc != 0) return std::unexpected(rc);
    return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    kill_and_reap();
}

void ChildProcess::kill_and_reap() noexcept {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        (void)wait();
    }
    pid_ = -1;
}

std::expected<std::optional<ExitStatus>, int> ChildProcess::try_wait() {
    if (status_) return status_;
    int raw = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &raw, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(errno);
    if (got == 0) return std::optional<ExitStatus>{};
    status_ = ExitStatus{raw};
    return status_;
}

std::expected<ExitStatus, int> ChildProcess::wait() {
    if (status_) return *status_;
    int raw = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &raw, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(errno);
    status_ = ExitStatus{raw};
    return *status_;
}

void ChildProcess::signal(int signo) const {
    if (pid_ > 0 && !status_) ::kill(pid_, signo);
}

}  // namespace mirt::support
