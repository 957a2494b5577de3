#pragma once
// Helpers for tests that start real processes: standard error captured at the descriptor level,
// process liveness read from /proc, executable scripts, and a polling wait.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace mirt::test {

// Points file descriptor 2 at a temporary file while it lives; text() restores it and returns
// what was written.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text();

  private:
    void restore();
    std::filesystem::path file_;
    int saved_ = -1;
};

// True while the process exists and is not a zombie.
bool process_running(pid_t pid);
// True while /proc lists the pid at all (a zombie included).
bool process_listed(pid_t pid);

// Writes an executable script (mode 0755).
void write_script(const std::filesystem::path& path, const std::string& content);

// Polls `done` every 20 ms until it holds or `limit` passes; returns its last answer.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit);

// A pid read from a file a script wrote; -1 when absent or unreadable.
pid_t read_pid(const std::filesystem::path& path);

}  // namespace mirt::test
