#pragma once
// A private X display for end-to-end tests: Xvfb on a free display number (-displayfd) with the
// openbox window manager, and the child processes tests start against it. Everything started
// here is stopped by its owner, by process id, and reaped.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/eventually.hpp"
#include "support/test_env.hpp"

namespace mirt::test {

using EnvOverrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct SpawnOptions {
    EnvOverrides env;  // changes to this process's environment; nullopt removes a variable
    std::optional<std::filesystem::path> output;  // standard output and error, appended
    std::vector<std::pair<int, int>> fds;         // this process's descriptor -> the child's
};

// A child started from an argument vector (looked up on PATH); its output goes nowhere unless
// asked. Stopped with SIGTERM, then SIGKILL after a grace period, and reaped.
class ChildProcess {
  public:
    static std::expected<ChildProcess, std::string> spawn(const std::vector<std::string>& argv,
                                                          const SpawnOptions& options = {});
    ChildProcess() = default;  // no process
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The exit status (128 + signal when killed), once it has ended within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

  private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct CommandResult {
    int status = -1;
    std::string output;  // standard output
};
// Runs a command to its end within `timeout` (killed after it).
std::expected<CommandResult, std::string> run_command(
    const std::vector<std::string>& argv, const EnvOverrides& env = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Whether `program` is found on PATH.
bool on_path(const std::string& program);

// The unprivileged user compositors run as in tests (nobody, which every Debian system has):
// sway refuses root, and a desktop session is never root's.
inline constexpr uid_t UNPRIVILEGED_UID = 65534;
inline constexpr gid_t UNPRIVILEGED_GID = 65534;
// `argv` run through setpriv as that user, with no supplementary groups.
std::vector<std::string> as_unprivileged(std::vector<std::string> argv);

// Whether the X virtual framebuffer server is installed; tests needing it skip when it is not.
bool xvfb_available();

class XvfbSession {
  public:
    struct Options {
        bool window_manager = true;
        std::string screen = "1280x800x24";
    };
    static std::expected<std::unique_ptr<XvfbSession>, std::string> start(Options options);
    static std::expected<std::unique_ptr<XvfbSession>, std::string> start() { return start({}); }
    ~XvfbSession();

    // ":N"
    const std::string& display() const { return display_; }
    EnvOverrides env() const { return {{"DISPLAY", display_}}; }
    // Runs an X client (xdotool, xprop…) against this display to its end.
    std::expected<CommandResult, std::string> run(const std::vector<std::string>& argv) const;
    // Starts a long-lived X client on this display.
    std::expected<ChildProcess, std::string> launch(const std::vector<std::string>& argv) const;
    // Ends the X server now (the window manager with it).
    void stop_server();

  private:
    XvfbSession() = default;
    TempDir scratch_;
    std::string display_;
    std::optional<ChildProcess> server_;
    std::optional<ChildProcess> window_manager_;
};

// A message bus daemon of its own, listening on a socket in a temporary directory: a session
// bus for the code under test that nothing else uses, and that no bus autolaunch replaces.
class PrivateBus {
  public:
    struct Options {
        // Lets other users connect too: a compositor run as the unprivileged user shares it
        // with the test, which runs as root.
        bool any_user = false;
    };
    static std::expected<std::unique_ptr<PrivateBus>, std::string> start(Options options);
    static std::expected<std::unique_ptr<PrivateBus>, std::string> start() { return start({}); }
    std::filesystem::path socket() const { return dir_.path() / "bus"; }
    std::string address() const { return "unix:path=" + socket().string(); }
    void stop() { daemon_.stop(); }

  private:
    PrivateBus() = default;
    TempDir dir_;
    ChildProcess daemon_;
};

}  // namespace mirt::test
