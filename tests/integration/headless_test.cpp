// The mirt-headless executable from a fresh data directory: it boots the shipped engine and, on
// SIGTERM, stops it and exits with 0.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "mirt/config.hpp"
#include "mirt/engine_server.hpp"
#include "platform/system.hpp"
#include "support/processes.hpp"
#include "support/test_env.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// mirt-headless with its standard output on a pipe. Whatever a test leaves running is killed
// by process id and reaped.
class Headless {
  public:
    Headless() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        out_ = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::string exe = std::string(MIRT_BIN_DIR) + "/mirt-headless";
        char* argv[] = {exe.data(), nullptr};
        int failed = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (failed != 0) throw std::runtime_error("cannot start " + exe);
    }
    ~Headless() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (pid_t engine : engines) {
            if (mirt::test::process_running(engine)) kill(engine, SIGKILL);
        }
        close(out_);
    }
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    // Reads output until a line contains `text`; false at the deadline or the end of output.
    bool wait_for_line(std::string_view text, std::chrono::seconds limit) {
        auto deadline = Clock::now() + limit;
        std::string pending;
        while (Clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buffer[4096];
            ssize_t got = read(out_, buffer, sizeof buffer);
            if (got <= 0) return false;
            pending.append(buffer, static_cast<std::size_t>(got));
            output.append(buffer, static_cast<std::size_t>(got));
            if (pending.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // The exit status after `signal`, or -1 when it does not end in time.
    int stop_with(int signal, std::chrono::seconds limit) {
        kill(pid_, signal);
        return wait_exit(limit);
    }

    // The exit status once it ends by itself, or -1 when it does not end in time.
    int wait_exit(std::chrono::seconds limit) {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(20000);
        }
        return -1;
    }

    pid_t pid() const { return pid_; }

    std::vector<pid_t> engines;  // engine servers to kill if the test fails
    std::string output;

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST(MirtHeadless, BootsFromAFreshHomeAndStopsTheEngineOnSigterm) {
    mirt::test::IsolatedHome home;
    Headless app;
    ASSERT_TRUE(app.wait_for_line("Mirt server listening on http://127.0.0.1:47340", 90s))
        << app.output;
    app.engines = mirt::engine_server::port_listeners();
    ASSERT_FALSE(app.engines.empty());

    EXPECT_EQ(app.stop_with(SIGTERM, 20s), 0) << app.output;
    for (pid_t engine : app.engines) {
        EXPECT_TRUE(mirt::test::wait_for([&] { return !mirt::test::process_running(engine); }, 5s))
            << engine;
    }
    EXPECT_TRUE(mirt::engine_server::port_listeners().empty());
    // The same records went to the log file.
    auto log_file = platform::log_dir(mirt::config::IDENTIFIER).value() / "Mirt.log";
    EXPECT_NE(mirt::test::read_text(log_file).find("Mirt server listening on"), std::string::npos);
}

// One instance per data folder, whatever the session's runtime folder says: a second
// mirt-headless on the same data ends with status 1 and names the running one, whose engine
// goes on undisturbed.
TEST(MirtHeadless, ASecondOnTheSameDataFolderEndsWithStatusOneAndLeavesTheFirstAlone) {
    mirt::test::IsolatedHome home;
    std::optional<Headless> first;
    {
        mirt::test::ScopedEnv runtime("XDG_RUNTIME_DIR", (home.root() / "run-a").string());
        first.emplace();
    }
    ASSERT_TRUE(first->wait_for_line("Mirt server listening on", 90s)) << first->output;
    first->engines = mirt::engine_server::port_listeners();
    ASSERT_EQ(first->engines.size(), 1u);

    std::optional<Headless> second;
    {
        mirt::test::ScopedEnv runtime("XDG_RUNTIME_DIR", (home.root() / "run-b").string());
        second.emplace();
    }
    EXPECT_EQ(second->wait_exit(20s), 1) << second->output;
    second->wait_for_line("already running", 1s);
    EXPECT_NE(
        second->output.find("Mirt is already running (pid " + std::to_string(first->pid()) + ")"),
        std::string::npos)
        << second->output;
    EXPECT_EQ(second->output.find("starting Mirt server"), std::string::npos) << second->output;

    EXPECT_EQ(mirt::engine_server::port_listeners(), first->engines);
    EXPECT_EQ(first->stop_with(SIGTERM, 20s), 0) << first->output;
}

}  // namespace
