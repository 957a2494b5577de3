#include "platform/fake/fake_shell.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using platform::Dispatch;
using platform::RunEvent;
using platform::fake::FakeShell;

TEST(FakeShell, RunsQueuedTasksOnTheLoopThreadUntilExit) {
    FakeShell shell;
    std::vector<RunEvent> seen;
    std::thread::id loop_thread;
    std::thread::id task_thread;
    shell.post([&] { task_thread = std::this_thread::get_id(); });
    int code = shell.run(
        [&] {
            loop_thread = std::this_thread::get_id();
            std::thread([&] { shell.run_on_main([&] { shell.exit(3); }); }).join();
        },
        [&](RunEvent e) { seen.push_back(e); });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(task_thread, loop_thread);
    EXPECT_EQ(seen, (std::vector<RunEvent>{RunEvent::exit_requested, RunEvent::exit}));
    EXPECT_FALSE(shell.running());

    // Without a loop, run_on_main runs at once on the caller's thread.
    bool ran = false;
    shell.run_on_main([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(FakeShell, AnswersUnhandledCallsAsUnknownAndWaitsForLateReplies) {
    FakeShell shell;
    EXPECT_EQ(shell.invoke("mirt://localhost", "anything").reply.error(),
              "command anything not found");

    shell.set_ipc_handler([](const platform::Caller& caller, const std::string& command,
                             const platform::Json&, const platform::Reply& reply) {
        if (command != "later") return Dispatch::not_handled;
        std::thread([reply, origin = caller.origin] { reply(platform::Json(origin)); }).detach();
        return Dispatch::handled;
    });
    auto result = shell.invoke("http://127.0.0.1:47340", "later");
    EXPECT_EQ(result.dispatch, Dispatch::handled);
    EXPECT_EQ(result.reply.value(), "http://127.0.0.1:47340");
    EXPECT_EQ(shell.invoke("mirt://localhost", "other").dispatch, Dispatch::not_handled);
}

}  // namespace
