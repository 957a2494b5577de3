#pragma once
// Child processes for tests: a command run to its end with its output captured, and a
// long-lived child that its owner stops (by process id) and reaps.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace mirt::test {

struct ProcessResult {
    int exit_code = -1;  // 128 + signal number when killed by a signal
    std::string out;
    std::string err;
};

// Runs argv[0] (searched in PATH) with standard input empty; throws when it cannot start.
ProcessResult run_process(const std::vector<std::string>& argv);

// A running child whose standard input and output are pipes held by the owner; standard error
// is shared with the test. The destructor stops it: standard input closed, SIGTERM, and SIGKILL
// when it is still there after a few seconds.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of standard output, without its line feed; throws after `timeout`.
    std::string read_line(std::chrono::milliseconds timeout);
    void stop();

  private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::string buffered_;
};

}  // namespace mirt::test
