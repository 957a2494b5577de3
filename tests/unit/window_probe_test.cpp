#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "mirt/native/window/active.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "support/processes.hpp"
#include "support/test_env.hpp"

namespace {

using mirt::native::window::ActiveWindowInfo;
using platform::BoundsDict;
using platform::DictValue;
using platform::FocusedWindowAttributes;
using platform::WindowDict;
namespace window = mirt::native::window;
namespace key = platform::window_key;

constexpr std::int32_t PID = 321;

WindowDict window_entry(double x, double y, double width, double height,
                        std::optional<DictValue> name, std::optional<DictValue> number,
                        std::int64_t pid = PID, std::int64_t layer = 0) {
    WindowDict dict{{std::string(key::owner_pid), pid},
                    {std::string(key::layer), layer},
                    {std::string(key::bounds),
                     BoundsDict{{{"X", x}, {"Y", y}, {"Width", width}, {"Height", height}}}}};
    if (name) dict[std::string(key::name)] = *name;
    if (number) dict[std::string(key::number)] = *number;
    return dict;
}

class ProbeTest : public ::testing::Test {
  protected:
    void SetUp() override { desktop.set_frontmost(platform::FrontApplication{PID, "Editor"}); }
    platform::fake::FakeDesktop desktop;
};

TEST(DictReaders, YieldOnlyTheRightTypeAndExactIntegers) {
    const double two63 = 9223372036854775808.0;
    WindowDict dict{{"s", std::string("text")},
                    {"i", std::int64_t{-7}},
                    {"d", 42.0},
                    {"frac", 42.5},
                    {"big", two63},
                    {"low", -two63},
                    {"nan", std::nan("")},
                    {"b", true},
                    {"rect", BoundsDict{}}};
    EXPECT_EQ(window::dict_string(dict, "s"), "text");
    EXPECT_FALSE(window::dict_string(dict, "i"));
    EXPECT_FALSE(window::dict_string(dict, "missing"));
    EXPECT_EQ(window::dict_i64(dict, "i"), -7);
    EXPECT_EQ(window::dict_i64(dict, "d"), 42);
    EXPECT_EQ(window::dict_i64(dict, "low"), std::numeric_limits<std::int64_t>::min());
    for (const char* k : {"frac", "big", "nan", "b", "rect", "s", "missing"}) {
        EXPECT_FALSE(window::dict_i64(dict, k)) << k;
    }
}

TEST_F(ProbeTest, TakesTheFirstQualifyingWindowOfTheFrontApplication) {
    desktop.set_window_list(std::vector{
        window_entry(0, 0, 500, 500, std::string("Other app"), std::int64_t{1}, PID + 1),
        window_entry(0, 0, 500, 500, std::string("Palette"), std::int64_t{2}, PID, 3),
        window_entry(0, 0, 1.0, 300, std::string("Sliver"), std::int64_t{3}),
        window_entry(0, 0, 300, 1.9, std::string("Sliver"), std::int64_t{4}),
        window_entry(-10.9, 20.7, 900.99, 640.5, std::string("Main"), std::int64_t{5}),
        window_entry(0, 0, 800, 600, std::string("Behind"), std::int64_t{6}),
    });
    auto info = window::probe_front_window(desktop);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (ActiveWindowInfo{"Editor", "Main", 5, std::tuple{-10, 20, 900u, 640u}}));
    EXPECT_EQ(desktop.focused_window_calls(), 0u) << "complete data needs no accessibility";
}

TEST_F(ProbeTest, SaturatesHugeFramesAndRejectsUnusableBounds) {
    const double huge = 1e12;
    desktop.set_window_list(std::vector{
        window_entry(0, 0, std::nan(""), 300, std::string("NaN"), std::int64_t{1}),
        window_entry(0, 0, -5, 300, std::string("Negative"), std::int64_t{2}),
        window_entry(-huge, huge, huge, 2.0, std::string("Huge"), std::int64_t{3}),
    });
    auto info = window::probe_front_window(desktop);
    ASSERT_TRUE(info && info->bounds);
    EXPECT_EQ(info->title, "Huge");
    EXPECT_EQ(*info->bounds, std::tuple(std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max(),
                                        std::numeric_limits<std::uint32_t>::max(), 2u));
}

TEST_F(ProbeTest, OnePointWindowGivesNoBoundsAndAccessibilityFillsIn) {
    desktop.set_window_list(std::vector{window_entry(5, 5, 1, 400, std::string("Thin"), 9.0)});
    desktop.set_focused_window(PID, FocusedWindowAttributes{std::string("Focused"), 77.0});
    auto info = window::probe_front_window(desktop);
    EXPECT_EQ(*info, (ActiveWindowInfo{"Editor", "Focused", 77, std::nullopt}));
}

TEST_F(ProbeTest, CompletesOnlyTheMissingPiecesFromAccessibility) {
    desktop.set_focused_window(PID,
                               FocusedWindowAttributes{std::string("AX title"), std::int64_t{88}});
    struct Case {
        std::optional<DictValue> name, number;
        std::string title;
        std::uint64_t id;
    } cases[] = {
        {std::string(""), std::int64_t{5}, "AX title", 5},    // empty title: title from AX
        {std::string("WS"), std::nullopt, "WS", 88},          // no number: number from AX
        {std::int64_t{3}, std::string("x"), "AX title", 88},  // wrong types count as absent
        {std::string("WS"), std::int64_t{-1}, "WS", 0xFFFFFFFFFFFFFFFF},  // stored bit for bit
    };
    for (const auto& c : cases) {
        desktop.set_window_list(std::vector{window_entry(1, 2, 30, 40, c.name, c.number)});
        auto info = window::probe_front_window(desktop);
        EXPECT_EQ(info->title, c.title);
        EXPECT_EQ(info->window_id, c.id);
        EXPECT_EQ(info->bounds, std::tuple(1, 2, 30u, 40u));
    }
}

TEST_F(ProbeTest, IgnoresIllTypedAccessibilityValuesAndNamesTheNamelessUnknown) {
    desktop.set_frontmost(platform::FrontApplication{PID, ""});
    desktop.set_window_list(std::nullopt);
    desktop.set_focused_window(PID, FocusedWindowAttributes{std::int64_t{1}, 1.5});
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

TEST(OsascriptParsing, FollowsTheLineRules) {
    using B = std::tuple<std::int32_t, std::int32_t, std::uint32_t, std::uint32_t>;
    struct Case {
        std::string output;
        ActiveWindowInfo expected;
    } cases[] = {
        {"Preview\nDoc.pdf\n\n10,20,800,600", {"Preview", "Doc.pdf", {}, B{10, 20, 800, 600}}},
        {"Preview\nDoc.pdf\n77\n10,20,0,600", {"Preview", "Doc.pdf", 77, {}}},
        {"Preview\nDoc.pdf\n-5\n10,20,800", {"Preview", "Doc.pdf", {}, {}}},
        {"", {"Unknown", "", {}, {}}},
        // A line feed in the title shifts the later lines.
        {"Notes\nfirst\nsecond\n4711\n1,2,3,4", {"Notes", "first", {}, {}}},
        {"Notes\nfirst\n123\n4711", {"Notes", "first", 123, {}}},
        {"  App \r\n Title \r\n +42 \r\n -3 , +4 ,5,6\r", {"App", "Title", 42, B{-3, 4, 5, 6}}},
        {"App\nT\n+\n1,2,3,4,5", {"App", "T", {}, {}}},
        {"App\nT\n18446744073709551615\n1,2,3,-4", {"App", "T", 18446744073709551615u, {}}},
        {"App\nT\n18446744073709551616\n2147483648,0,3,4", {"App", "T", {}, {}}},
        {"App\nT\n1x\n+-1,0,3,4", {"App", "T", {}, {}}},
        {"App\nT\n\n-2147483648,0,1,1", {"App", "T", {}, B{-2147483648, 0, 1, 1}}},
        {"\nOnly title", {"Unknown", "Only title", {}, {}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window::parse_osascript_output(c.output), c.expected) << c.output;
    }
}

TEST(OsascriptFallback, RunsTheFixedScript) {
    EXPECT_EQ(window::FRONT_WINDOW_SCRIPT.size(), 870u);
    EXPECT_TRUE(window::FRONT_WINDOW_SCRIPT.starts_with("tell application \"System Events\"\n"));
    EXPECT_TRUE(window::FRONT_WINDOW_SCRIPT.ends_with("\n    end tell"));
    std::string seen;
    auto info = window::get_active_window_via_osascript([&](std::string_view script) {
        seen = script;
        return std::string("Mail\nInbox\n12\n0,0,10,10");
    });
    EXPECT_EQ(seen, window::FRONT_WINDOW_SCRIPT);
    EXPECT_EQ(info, (ActiveWindowInfo{"Mail", "Inbox", 12, std::tuple(0, 0, 10u, 10u)}));
}

TEST(OsascriptFallback, RunsTheScriptThroughOsascriptOnPath) {
    mirt::test::TempDir bin;
    mirt::test::write_script(bin / "osascript",
                             "#!/bin/sh\n"
                             "[ \"$1\" = -e ] || exit 64\n"
                             "printf '%s' \"$2\" > \"$(dirname \"$0\")/seen\"\n"
                             "printf ' Preview \\r\\nDoc.pdf\\n\\n10,20,800,600\\n'\n"
                             "exit \"${FAKE_STATUS:-0}\"\n");
    mirt::test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    const ActiveWindowInfo expected{"Preview", "Doc.pdf", {}, std::tuple(10, 20, 800u, 600u)};
    EXPECT_EQ(window::get_active_window_via_osascript(), expected);
    EXPECT_EQ(mirt::test::read_text(bin / "seen"), window::FRONT_WINDOW_SCRIPT);

    // A script that fails after printing its lines still yields them.
    mirt::test::ScopedEnv status("FAKE_STATUS", "1");
    mirt::test::StderrCapture stderr_capture;
    EXPECT_EQ(window::get_active_window_via_osascript(), expected);

    // No osascript at all: nothing but "Unknown".
    mirt::test::ScopedEnv empty_path("PATH", (bin / "nothing-here").string());
    EXPECT_EQ(window::get_active_window_via_osascript(), (ActiveWindowInfo{"Unknown", "", {}, {}}));
}

TEST_F(ProbeTest, GetActiveWindowPrefersWhicheverSourceKnowsAWindow) {
    std::size_t script_runs = 0;
    std::string script_output;
    auto runner = [&](std::string_view) {
        ++script_runs;
        return script_output;
    };
    // The probe knows a window: the script never runs.
    desktop.set_window_list(std::vector{window_entry(0, 0, 10, 10, std::string("W"), {})});
    EXPECT_EQ(window::get_active_window(desktop, runner).title, "W");
    EXPECT_EQ(script_runs, 0u);

    // The probe knows only a title: the script's answer wins when it knows a window...
    desktop.set_window_list(std::nullopt);
    desktop.set_focused_window(PID, FocusedWindowAttributes{std::string("AX only"), {}});
    script_output = "Editor\nScripted\n\n1,1,5,5";
    EXPECT_EQ(window::get_active_window(desktop, runner).title, "Scripted");
    // ...and the probe's stands when the script knows no more.
    script_output = "Editor\nScripted\n\n";
    EXPECT_EQ(window::get_active_window(desktop, runner),
              (ActiveWindowInfo{"Editor", "AX only", {}, {}}));

    // Nothing frontmost: the script's answer, whatever it is.
    desktop.set_frontmost(std::nullopt);
    script_output = "";
    EXPECT_EQ(window::get_active_window(desktop, runner),
              (ActiveWindowInfo{"Unknown", "", {}, {}}));
    EXPECT_EQ(script_runs, 3u);
}

// Where the desktop has no System Events, the fallback step is the empty output's answer and
// no script runs, whatever the probe knows.
TEST_F(ProbeTest, WithoutAScriptFallbackNoScriptRuns) {
    desktop.set_script_fallback(false);
    std::size_t script_runs = 0;
    auto runner = [&](std::string_view) {
        ++script_runs;
        return std::string("Editor\nScripted\n7\n1,1,5,5");
    };
    desktop.set_window_list(std::nullopt);
    desktop.set_focused_window(PID, FocusedWindowAttributes{std::string("AX only"), {}});
    EXPECT_EQ(window::get_active_window(desktop, runner),
              (ActiveWindowInfo{"Editor", "AX only", {}, {}}));
    desktop.set_frontmost(std::nullopt);
    EXPECT_EQ(window::get_active_window(desktop, runner),
              (ActiveWindowInfo{"Unknown", "", {}, {}}));
    EXPECT_EQ(script_runs, 0u);
}

TEST(TrackingSurface, SleepWinsWithoutReadingTheLock) {
    platform::fake::FakeDesktop desktop;
    EXPECT_FALSE(window::tracking_surface_unavailable(desktop));
    desktop.set_screen_locked(true);
    EXPECT_TRUE(window::tracking_surface_unavailable(desktop));
    EXPECT_EQ(desktop.screen_locked_reads(), 2u);
    desktop.set_display_asleep(true);
    EXPECT_TRUE(window::tracking_surface_unavailable(desktop));
    EXPECT_EQ(desktop.screen_locked_reads(), 2u);
}

}  // namespace
