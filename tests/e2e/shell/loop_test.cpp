// The event loop: exit from any thread, the system's quit signal, calls carried from other
// threads and their results, and calls after the loop has ended.

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include "e2e/shell/shell_fixture.hpp"

namespace mirt::e2e {
namespace {

using platform::RunEvent;

TEST_F(ShellTest, ExitFromAnyThreadReportsBothEventsAndReturnsTheCode) {
    std::vector<RunEvent> events;
    std::thread quitter;
    int code = shell->run([&] { quitter = std::thread([&] { shell->exit(7); }); },
                          [&](RunEvent e) { events.push_back(e); });
    quitter.join();
    EXPECT_EQ(code, 7);
    EXPECT_EQ(events, (std::vector<RunEvent>{RunEvent::exit_requested, RunEvent::exit}));
}

TEST_F(ShellTest, TerminationSignalQuitsLikeTheQuitCommand) {
    std::vector<RunEvent> events;
    int code =
        shell->run([] { ::kill(::getpid(), SIGTERM); }, [&](RunEvent e) { events.push_back(e); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(events, (std::vector<RunEvent>{RunEvent::exit_requested, RunEvent::exit}));
}

TEST_F(ShellTest, CallsFromOtherThreadsGetTheMainThreadsAnswer) {
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("page.html"), "loop-a"));
        EXPECT_TRUE(shell->has_window("w"));
        EXPECT_FALSE(shell->has_window("x"));
        EXPECT_TRUE(shell->evaluate_script("w", "document.title = 'changed'; document.body"));
        auto thrown = shell->evaluate_script("w", "throw new Error('boom')");
        ASSERT_FALSE(thrown);
        EXPECT_NE(thrown.error().find("boom"), std::string::npos) << thrown.error();
        auto syntax = shell->evaluate_script("w", "this is not javascript");
        EXPECT_FALSE(syntax);
        EXPECT_EQ(shell->navigate("x", "about:blank").error(), "window x not found");
        EXPECT_EQ(shell->show("x").error(), "window x not found");
        platform::WindowConfig again;
        again.label = "w";
        auto created = shell->create_window(again, {});
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), "a window labelled w exists");
    });
    EXPECT_EQ(code, 0);
    // After the loop has ended, a call from another thread answers at once.
    std::expected<void, std::string> late;
    std::thread([&] { late = shell->navigate("w", "about:blank"); }).join();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the event loop has ended");
}

// The shell's members change on the main thread alone: a call from another thread waits there.
TEST_F(ShellTest, TheWindowIconIsResolvedOnTheMainThread) {
    int code = run([&] {
        std::promise<void> release;
        shell->run_on_main([held = release.get_future().share()] { held.wait(); });
        std::atomic<bool> answered{false};
        std::optional<std::filesystem::path> icon;
        std::thread asker([&] {
            icon = shell->default_window_icon();
            answered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(answered) << "answered while the main thread was busy";
        release.set_value();
        asker.join();
        ASSERT_TRUE(icon);
        EXPECT_TRUE(std::filesystem::is_regular_file(*icon)) << icon->string();
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace mirt::e2e
