#pragma once
// Child processes spawned with posix_spawn: standard streams given as descriptors (the null
// device by default), the signal mask cleared and SIGPIPE back to its default in the child.
// A ChildProcess is killed and reaped when it is dropped unreaped, so no zombie outlives it.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirt::support {

// How a child ended, as waitpid reported it.
struct ExitStatus {
    int raw = 0;

    bool exited() const;
    int code() const;    // the exit code; -1 when ended by a signal
    int signal() const;  // the signal that ended it; 0 after a normal exit
    bool success() const { return exited() && code() == 0; }
    // "exit status: 3", or "signal: 9 (SIGKILL)" (the name only for known signals).
    std::string describe() const;
};

struct SpawnOptions {
    std::string program{};  // searched on PATH when it has no slash
    std::vector<std::string> args{};
    // "NAME=value" entries; unset inherits this process's environment.
    std::optional<std::vector<std::string>> env{};
    std::optional<std::filesystem::path> cwd{};
    // The child's standard streams; -1 gives the null device. The descriptors stay open here.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Makes the child the leader of a new process group, so a group kill reaches its children.
    bool own_process_group = false;
};

class ChildProcess {
  public:
    // Error: the errno of the failed spawn (a missing program, a bad working directory, …).
    static std::expected<ChildProcess, int> spawn(const SpawnOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The status once the child has been reaped.
    const std::optional<ExitStatus>& status() const { return status_; }

    // Reaps the child when it has exited; nothing while it runs. Error: errno of waitpid.
    std::expected<std::optional<ExitStatus>, int> try_wait();
    // Blocks until the child has exited and reaps it.
    std::expected<ExitStatus, int> wait();
    // Sends a signal unless the child has already been reaped (its pid may be reused then).
    // Errors are ignored.
    void signal(int signo) const;

  private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    void kill_and_reap() noexcept;

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

}  // namespace mirt::support
