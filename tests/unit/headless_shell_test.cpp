#include "platform/headless/headless_shell.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/log.hpp"
#include "support/test_env.hpp"

namespace {

using platform::RunEvent;
using platform::headless::HeadlessShell;

TEST(HeadlessShell, RunsTasksFromOtherThreadsAndEndsWithTheExitCode) {
    HeadlessShell shell;
    std::vector<RunEvent> seen;
    int ran = 0;
    std::thread poster;
    int code = shell.run(
        [&] {
            poster = std::thread([&] {
                for (int i = 0; i < 100; ++i) shell.run_on_main([&] { ++ran; });
                shell.run_on_main([&] { shell.exit(7); });
            });
        },
        [&](RunEvent e) { seen.push_back(e); });
    poster.join();
    EXPECT_EQ(code, 7);
    EXPECT_EQ(ran, 100);
    EXPECT_EQ(seen, (std::vector<RunEvent>{RunEvent::exit_requested, RunEvent::exit}));
}

// As in the GTK shell, a ready hook or task that throws is logged and the loop goes on.
TEST(HeadlessShell, FailingHooksAndTasksAreLoggedAndTheLoopGoesOn) {
    mirt::log::Capture logs;
    HeadlessShell shell;
    int ran = 0;
    int code = shell.run(
        [&] {
            shell.run_on_main([] { throw std::runtime_error("task broke"); });
            shell.run_on_main([&] { ++ran; });
            shell.run_on_main([] { throw 42; });
            shell.run_on_main([&] { shell.exit(3); });
            throw std::runtime_error("hook broke");
        },
        nullptr);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(ran, 1);
    using spdlog::level::err;
    EXPECT_EQ(logs.count(err, "ready hook failed: hook broke"), 1u);
    EXPECT_EQ(logs.count(err, "main-thread task failed: task broke"), 1u);
    EXPECT_EQ(logs.count(err, "main-thread task failed"), 1u);
}

TEST(HeadlessShell, StopSignalsEndTheLoopWithZeroThroughTheRunEvents) {
    for (int sig : {SIGTERM, SIGINT}) {
        HeadlessShell shell;
        std::vector<RunEvent> seen;
        int code = shell.run([&] { shell.run_on_main([sig] { std::raise(sig); }); },
                             [&](RunEvent e) { seen.push_back(e); });
        EXPECT_EQ(code, 0) << sig;
        EXPECT_EQ(seen, (std::vector<RunEvent>{RunEvent::exit_requested, RunEvent::exit}));
    }
}

// No window to bring forward: it neither serves later launches nor hands over to an instance.
TEST(HeadlessShell, KeepsWindowsAsLabelsAndTakesNoHandOver) {
    HeadlessShell first;
    EXPECT_EQ(first.serve_second_launches([] {}), std::nullopt);
    EXPECT_EQ(first.hand_over("/run/mirt.sock", 4021).value(), false);

    EXPECT_EQ(first.navigate("main", "http://127.0.0.1:47340/").error(), "no window labelled main");
    platform::WindowConfig config;
    config.label = "main";
    config.url = "index.html";
    ASSERT_TRUE(first.create_window(config, {}));
    EXPECT_TRUE(first.has_window("main"));
    EXPECT_TRUE(first.navigate("main", "http://127.0.0.1:47340/"));
    EXPECT_TRUE(first.emit("launcher://status", platform::Json::object()));
    EXPECT_FALSE(first.create_window(config, {}));
}

}  // namespace
