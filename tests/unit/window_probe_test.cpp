#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mirt/recording/window/active.hpp"
#include "platform/fake/fake_desktop.hpp"

namespace {

using mirt::recording::window::ActiveWindowInfo;
using platform::FocusedWindow;
using platform::ScriptedFrontWindow;
using platform::WindowEntry;
namespace window = mirt::recording::window;

constexpr std::int32_t PID = 321;

WindowEntry window_entry(double x, double y, double width, double height,
                         std::optional<std::string> title, std::optional<std::uint64_t> id,
                         std::int32_t pid = PID, std::int64_t layer = 0) {
    return WindowEntry{pid, layer, {x, y, width, height}, std::move(title), id};
}

class ProbeTest : public ::testing::Test {
  protected:
    void SetUp() override { desktop.set_frontmost(platform::FrontApplication{PID, "Editor"}); }
    platform::fake::FakeDesktop desktop;
};

TEST_F(ProbeTest, TakesTheFirstQualifyingWindowOfTheFrontApplication) {
    desktop.set_window_list(std::vector{
        window_entry(0, 0, 500, 500, "Other app", 1, PID + 1),
        window_entry(0, 0, 500, 500, "Palette", 2, PID, 3),
        window_entry(0, 0, 1.0, 300, "Sliver", 3),
        window_entry(0, 0, 300, 1.9, "Sliver", 4),
        window_entry(-10.9, 20.7, 900.99, 640.5, "Main", 5),
        window_entry(0, 0, 800, 600, "Behind", 6),
    });
    auto info = window::probe_front_window(desktop);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (ActiveWindowInfo{"Editor", "Main", 5, std::tuple{-10, 20, 900u, 640u}}));
    EXPECT_EQ(desktop.focused_window_calls(), 0u) << "complete data needs no accessibility";
}

TEST_F(ProbeTest, SaturatesHugeFramesAndRejectsUnusableBounds) {
    const double huge = 1e12;
    desktop.set_window_list(std::vector{
        window_entry(0, 0, std::nan(""), 300, "NaN", 1),
        window_entry(0, 0, -5, 300, "Negative", 2),
        window_entry(-huge, huge, huge, 2.0, "Huge", 3),
    });
    auto info = window::probe_front_window(desktop);
    ASSERT_TRUE(info && info->bounds);
    EXPECT_EQ(info->title, "Huge");
    EXPECT_EQ(*info->bounds, std::tuple(std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max(),
                                        std::numeric_limits<std::uint32_t>::max(), 2u));
}

TEST_F(ProbeTest, OnePointWindowGivesNoBoundsAndAccessibilityFillsIn) {
    desktop.set_window_list(std::vector{window_entry(5, 5, 1, 400, "Thin", 9)});
    desktop.set_focused_window(PID, FocusedWindow{"Focused", 77});
    auto info = window::probe_front_window(desktop);
    EXPECT_EQ(*info, (ActiveWindowInfo{"Editor", "Focused", 77, std::nullopt}));
}

TEST_F(ProbeTest, CompletesOnlyTheMissingPiecesFromAccessibility) {
    desktop.set_focused_window(PID, FocusedWindow{"AX title", 88});
    struct Case {
        std::optional<std::string> name;
        std::optional<std::uint64_t> number;
        std::string title;
        std::uint64_t id;
    } cases[] = {
        {"", 5, "AX title", 5},                                // empty title: title from AX
        {"WS", std::nullopt, "WS", 88},                        // no number: number from AX
        {std::nullopt, std::nullopt, "AX title", 88},          // neither: both from AX
        {"WS", 0xFFFFFFFFFFFFFFFF, "WS", 0xFFFFFFFFFFFFFFFF},  // the whole range
    };
    for (const auto& c : cases) {
        desktop.set_window_list(std::vector{window_entry(1, 2, 30, 40, c.name, c.number)});
        auto info = window::probe_front_window(desktop);
        EXPECT_EQ(info->title, c.title);
        EXPECT_EQ(info->window_id, c.id);
        EXPECT_EQ(info->bounds, std::tuple(1, 2, 30u, 40u));
    }
}

TEST_F(ProbeTest, NamesTheNamelessUnknownAndKeepsTheMissingMissing) {
    desktop.set_frontmost(platform::FrontApplication{PID, ""});
    desktop.set_window_list(std::nullopt);
    desktop.set_focused_window(PID, FocusedWindow{});
    EXPECT_EQ(*window::probe_front_window(desktop), (ActiveWindowInfo{"Unknown", "", {}, {}}));
    desktop.set_focused_window(PID, std::nullopt);
    desktop.set_frontmost(platform::FrontApplication{PID, "Bad\xFF"});
    EXPECT_EQ(window::probe_front_window(desktop)->app, "Bad\uFFFD");
    desktop.set_frontmost(std::nullopt);
    EXPECT_FALSE(window::probe_front_window(desktop));
}

TEST(ActiveWindowJson, KeepsKeyOrderAndWritesAbsentValuesAsNull) {
    using mirt::support::dump_compact;
    EXPECT_EQ(dump_compact(to_json(
                  ActiveWindowInfo{"TextEdit", "Untitled", 4711, std::tuple(120, 80, 900u, 640u)})),
              R"({"app":"TextEdit","title":"Untitled","windowId":4711,"bounds":[120,80,900,640]})");
    EXPECT_EQ(dump_compact(to_json(ActiveWindowInfo{"Finder", "", {}, {}})),
              R"({"app":"Finder","title":"","windowId":null,"bounds":null})");
}

TEST_F(ProbeTest, GetActiveWindowPrefersWhicheverSourceKnowsAWindow) {
    desktop.set_scripted_front_window(
        ScriptedFrontWindow{"Editor", "Scripted", {}, {{1, 1, 5, 5}}});
    // The probe knows a window: the scripted reading is never asked.
    desktop.set_window_list(std::vector{window_entry(0, 0, 10, 10, "W", {})});
    EXPECT_EQ(window::get_active_window(desktop).title, "W");
    EXPECT_EQ(desktop.scripted_front_window_calls(), 0u);

    // The probe knows only a title: the scripted reading wins when it knows a window...
    desktop.set_window_list(std::nullopt);
    desktop.set_focused_window(PID, FocusedWindow{"AX only", {}});
    EXPECT_EQ(window::get_active_window(desktop).title, "Scripted");
    // ...and the probe's stands when it knows no more.
    desktop.set_scripted_front_window(ScriptedFrontWindow{"Editor", "Scripted", {}, {}});
    EXPECT_EQ(window::get_active_window(desktop), (ActiveWindowInfo{"Editor", "AX only", {}, {}}));

    // Nothing frontmost: the scripted reading, whatever it is, a nameless one as "Unknown".
    desktop.set_frontmost(std::nullopt);
    desktop.set_scripted_front_window(ScriptedFrontWindow{"", "T", 7, {}});
    EXPECT_EQ(window::get_active_window(desktop), (ActiveWindowInfo{"Unknown", "T", 7, {}}));
    EXPECT_EQ(desktop.scripted_front_window_calls(), 3u);
}

// Where the desktop has no scripted reading (every Linux desktop), the fallback step yields
// "Unknown" and nothing else, whatever the probe knows.
TEST_F(ProbeTest, WithoutAScriptedReadingTheProbeStands) {
    desktop.set_window_list(std::nullopt);
    desktop.set_focused_window(PID, FocusedWindow{"AX only", {}});
    EXPECT_EQ(window::get_active_window(desktop), (ActiveWindowInfo{"Editor", "AX only", {}, {}}));
    desktop.set_frontmost(std::nullopt);
    EXPECT_EQ(window::get_active_window(desktop), (ActiveWindowInfo{"Unknown", "", {}, {}}));
}

TEST(ScreenUnavailable, SleepWinsWithoutReadingTheLock) {
    platform::fake::FakeDesktop desktop;
    EXPECT_FALSE(window::screen_unavailable(desktop));
    desktop.set_screen_locked(true);
    EXPECT_TRUE(window::screen_unavailable(desktop));
    EXPECT_EQ(desktop.screen_locked_reads(), 2u);
    desktop.set_display_asleep(true);
    EXPECT_TRUE(window::screen_unavailable(desktop));
    EXPECT_EQ(desktop.screen_locked_reads(), 2u);
}

}  // namespace
