#include "mirt/native/process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>

#include "support/child_process.hpp"
#include "support/processes.hpp"
#include "support/test_env.hpp"

namespace {

using mirt::native::process::Command;
using mirt::native::process::run_command_with_timeout;
using mirt::native::process::run_osascript;
using mirt::test::StderrCapture;

std::string inherited_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
}

// A stand-in for osascript that runs its "-e" argument as a shell script, so each test says in
// the script what the command prints, how long it takes and how it ends.
class FakeOsascript : public ::testing::Test {
  protected:
    FakeOsascript() : path_("PATH", (dir_ / "bin").string() + ":" + inherited_path()) {
        mirt::test::write_script(dir_ / "bin" / "osascript",
                                 "#!/bin/sh\n[ \"$1\" = -e ] && [ $# -eq 2 ] || exit 97\n"
                                 "eval \"$2\"\n");
    }
    mirt::test::TempDir dir_;
    mirt::test::ScopedEnv path_;
};

TEST_F(FakeOsascript, ReturnsTrimmedOutputAndReportsScriptErrors) {
    struct Case {
        const char* script;
        std::string output;
        std::string diagnostics;
    } cases[] = {
        {"printf '  Finder\\n'; echo 'execution error: boom (-1728)' >&2; exit 1", "Finder",
         "[AppleScript Error] execution error: boom (-1728)\n"},
        {"exit 1", "", ""},
        {"printf ' \\n\\t\\n' >&2; exit 1", "", ""},
        {"echo note >&2; echo fine", "fine", ""},
        {"printf '\\n\\n  Safari\\n\\n  Tab 2  \\n\\n'", "Safari\n\n  Tab 2", ""},
        {"printf 'ok\\377\\376 \\342\\202\\n'", "ok\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD", ""},
        // The whole script is one argument however many lines it has.
        {"echo first\necho second", "first\nsecond", ""},
    };
    for (const auto& c : cases) {
        StderrCapture err;
        std::string output = run_osascript(c.script);
        EXPECT_EQ(err.text(), c.diagnostics) << c.script;
        EXPECT_EQ(output, c.output) << c.script;
    }
}

TEST_F(FakeOsascript, KillsAScriptThatOverrunsFiveSecondsWithItsChildren) {
    auto script = fmt::format("echo $$ > {0}/pid; sleep 10 & echo $! > {0}/child; wait",
                              dir_.path().string());
    // `kill` from PATH, recording how it is called.
    mirt::test::write_script(
        dir_ / "bin" / "kill",
        fmt::format("#!/bin/sh\necho \"$*\" >> {}/kills\nexec /usr/bin/kill \"$@\"\n",
                    dir_.path().string()));
    StderrCapture err;
    auto started = std::chrono::steady_clock::now();
    std::string output = run_osascript(script);
    auto elapsed = std::chrono::steady_clock::now() - started;
    std::string diagnostics = err.text();

    EXPECT_EQ(output, "");
    EXPECT_GE(elapsed, std::chrono::milliseconds(4800));
    EXPECT_LT(elapsed, std::chrono::seconds(8));
    pid_t pid = mirt::test::read_pid(dir_ / "pid");
    pid_t child = mirt::test::read_pid(dir_ / "child");
    ASSERT_GT(pid, 0);
    ASSERT_GT(child, 0);
    EXPECT_EQ(diagnostics,
              fmt::format("[Subprocess] osascript timed out after 5s; killed pid {}\n", pid));
    EXPECT_EQ(mirt::test::read_text(dir_ / "kills"), fmt::format("-9 -- -{0}\n-9 {0}\n", pid));
    EXPECT_FALSE(mirt::test::process_listed(pid)) << "the command was not reaped";
    EXPECT_TRUE(mirt::test::wait_for([&] { return !mirt::test::process_running(child); },
                                     std::chrono::seconds(2)))
        << "the command's own child survived";
}

TEST(Osascript, ReportsTheSpawnFailureWhenThereIsNoOsascript) {
    mirt::test::TempDir empty;
    mirt::test::ScopedEnv path("PATH", empty.path().string());
    StderrCapture err;
    EXPECT_EQ(run_osascript("return 1"), "");
    EXPECT_EQ(err.text(),
              "[Subprocess] failed to spawn osascript: No such file or directory (os error 2)\n");
}

TEST(RunCommandWithTimeout, CapturesLargeOutputOnBothStreamsAndTheStatus) {
    // Far more than a pipe holds, on both streams, so a reader that waits first would stall.
    Command command{"sh",
                    {"-c", "head -c 1000000 /dev/zero; head -c 300000 /dev/zero >&2; exit 3"}};
    auto output = run_command_with_timeout(command, "big", std::chrono::seconds(20));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->stdout_bytes.size(), 1000000u);
    EXPECT_EQ(output->stderr_bytes.size(), 300000u);
    EXPECT_EQ(output->status, 3);
    EXPECT_FALSE(output->success());

    auto killed =
        run_command_with_timeout({"sh", {"-c", "kill -9 $$"}}, "self", std::chrono::seconds(5));
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->signal, 9);
    EXPECT_FALSE(killed->success());
}

TEST(RunCommandWithTimeout, GivesTheChildTheNullDeviceAsInput) {
    auto output = run_command_with_timeout({"cat", {}}, "cat", std::chrono::seconds(5));
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->success());
    EXPECT_EQ(output->stdout_bytes, "");
}

TEST(ExitStatus, DescribesExitCodesAndSignals) {
    using mirt::support::ExitStatus;
    EXPECT_EQ(ExitStatus{3 << 8}.describe(), "exit status: 3");
    EXPECT_EQ(ExitStatus{0}.describe(), "exit status: 0");
    EXPECT_EQ(ExitStatus{SIGKILL}.describe(), "signal: 9 (SIGKILL)");
    EXPECT_EQ(ExitStatus{SIGTERM}.describe(), "signal: 15 (SIGTERM)");
    EXPECT_EQ(ExitStatus{SIGSEGV | 0x80}.describe(), "signal: 11 (SIGSEGV)");
}

TEST(ChildProcess, RunsInTheGivenDirectoryWithTheGivenEnvironment) {
    mirt::test::TempDir dir;
    mirt::support::SpawnOptions options{
        .program = "/bin/sh",
        .args = {"-c", "pwd > out; echo \"$ONLY\" >> out; env | wc -l >> out"},
        .env = std::vector<std::string>{"ONLY=here"},
        .cwd = dir.path()};
    auto child = mirt::support::ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    auto out = mirt::test::read_text(dir / "out");
    EXPECT_EQ(out.substr(0, out.find('\n')), dir.path().string());
    EXPECT_NE(out.find("\nhere\n"), std::string::npos);

    auto missing = mirt::support::ChildProcess::spawn({.program = "/nonexistent/tool"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);
}

TEST(ChildProcess, KillsAndReapsARunningChildWhenDropped) {
    pid_t pid = -1;
    {
        auto child = mirt::support::ChildProcess::spawn({.program = "sleep", .args = {"30"}});
        ASSERT_TRUE(child);
        pid = child->pid();
        EXPECT_TRUE(mirt::test::process_running(pid));
    }
    EXPECT_FALSE(mirt::test::process_listed(pid));
}

}  // namespace
