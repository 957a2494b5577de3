#include "platform/fake/fake_desktop.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::InputEvent;
using platform::fake::FakeDesktop;

TEST(FakeDesktop, AnswersWhatTheTestSetAndCountsSystemVisibleCalls) {
    FakeDesktop desktop;
    EXPECT_FALSE(desktop.frontmost_application());
    EXPECT_FALSE(desktop.window_list());
    EXPECT_FALSE(desktop.focused_window(7));

    desktop.set_frontmost(platform::FrontApplication{7, "Editor"});
    desktop.set_focused_window(7, platform::FocusedWindow{"Doc", {}});
    desktop.set_seconds_since(InputEvent::scroll_wheel, 0.25);
    desktop.set_cursor(std::nullopt);
    EXPECT_EQ(desktop.frontmost_application()->name, "Editor");
    EXPECT_EQ(desktop.focused_window(7)->title, "Doc");
    EXPECT_FALSE(desktop.focused_window(8));
    EXPECT_EQ(desktop.seconds_since_last_event(InputEvent::scroll_wheel), 0.25);
    EXPECT_GT(desktop.seconds_since_last_event(InputEvent::key_down), 1000.0);
    EXPECT_FALSE(desktop.cursor_position());
    EXPECT_EQ(desktop.focused_window_calls(), 3u);

    desktop.accessibility_trusted(true);
    desktop.accessibility_trusted(false);
    desktop.accessibility_trusted(false);
    desktop.request_screen_capture();
    desktop.screen_locked();
    desktop.set_open_result("b", false);
    EXPECT_TRUE(desktop.open_address("a"));
    EXPECT_FALSE(desktop.open_address("b"));
    desktop.set_default_open_result(false);
    EXPECT_FALSE(desktop.open_address("c"));
    EXPECT_EQ(desktop.accessibility_prompts(), 1u);
    EXPECT_EQ(desktop.accessibility_checks(), 2u);
    EXPECT_EQ(desktop.screen_capture_requests(), 1u);
    EXPECT_EQ(desktop.screen_locked_reads(), 1u);
    EXPECT_EQ(desktop.opened_addresses(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(FakeDesktop, CountsEveryCallFromConcurrentThreads) {
    FakeDesktop desktop;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                desktop.request_screen_capture();
                desktop.set_display_asleep(i % 2 == 0);
            }
        });
    }
    threads.clear();
    EXPECT_EQ(desktop.screen_capture_requests(), 4000u);
}

}  // namespace
