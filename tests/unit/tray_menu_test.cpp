#include <gtest/gtest.h>

#include "mirt/assembly.hpp"
#include "mirt/recording/recorder.hpp"
#include "mirt/tray.hpp"
#include "mirt/windows.hpp"
#include "support/fake_app.hpp"
#include "support/local_zone.hpp"
#include "support/log.hpp"

namespace {

using mirt::tray::setup_tray;
using platform::TrayClick;
using platform::fake::ShellOp;

class Tray : public ::testing::Test {
  protected:
    mirt::test::FakeApp fx;
    mirt::App& app = fx.app;
    platform::fake::FakeShell& shell = fx.shell;
};

TEST_F(Tray, HasItsIconTooltipAndItemsWithTheMenuOnTheSecondaryClick) {
    shell.set_default_window_icon("/opt/mirt/icons/32x32.png");
    ASSERT_TRUE(setup_tray(app));
    auto trays = shell.trays();
    ASSERT_EQ(trays.size(), 1u);
    const auto& t = trays[0];
    EXPECT_EQ(t.id, "mirt-tray");
    EXPECT_EQ(t.tooltip, "Mirt");
    EXPECT_EQ(t.icon, "/opt/mirt/icons/32x32.png");
    EXPECT_FALSE(t.menu_on_left_click);
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : t.menu) items.emplace_back(item.id, item.label);
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                         {"open", "Open Mirt"},
                         {"pause-15", "Pause recording for 15 minutes"},
                         {"pause-60", "Pause recording for 1 hour"},
                         {"pause", "Pause recording until resumed"},
                         {"resume", "Resume recording"},
                         {"quit", "Quit Mirt"}}));
}

TEST_F(Tray, PausesAndResumesFromItsMenuAndShowsTheStateAtOnce) {
    mirt::test::LocalZone zone{"Europe/Berlin"};
    ASSERT_TRUE(setup_tray(app));
    mirt::announce_recording(app);
    using platform::TrayMark;
    using Shown = std::optional<std::pair<TrayMark, std::string>>;
    EXPECT_EQ(shell.tray_mark(), (Shown{{TrayMark::dimmed, "Mirt: recording off"}}));

    shell.choose_tray_item("pause-15");  // nothing to pause while off
    EXPECT_FALSE(app.recording_switch->state().paused);
    fx.desktop.set_accessibility_trusted(true);
    ASSERT_TRUE(
        mirt::recording::recorder::set_tracking_status(fx.desktop, *app.recording_switch, true));
    EXPECT_EQ(shell.tray_mark(), (Shown{{TrayMark::none, "Mirt: recording on"}}));

    shell.choose_tray_item("pause-60");
    auto state = app.recording_switch->state();
    ASSERT_TRUE(state.paused && state.paused_until);
    EXPECT_FALSE(app.recording_switch->recording()->load());
    EXPECT_EQ(shell.tray_mark(), (Shown{{TrayMark::paused, mirt::tray::recording_tooltip(state)}}));
    EXPECT_TRUE(shell.tray_mark()->second.starts_with("Mirt: recording paused until "));

    shell.choose_tray_item("pause");
    EXPECT_EQ(shell.tray_mark(), (Shown{{TrayMark::paused, "Mirt: recording paused"}}));
    shell.choose_tray_item("resume");
    EXPECT_TRUE(app.recording_switch->recording()->load());
    EXPECT_EQ(shell.tray_mark(), (Shown{{TrayMark::none, "Mirt: recording on"}}));
    // Every change reached the pages too, and no menu event for the application's own items.
    auto states = shell.payloads(mirt::TRACKING_STATE_EVENT);
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[3], mirt::recording::to_json(app.recording_switch->state()));
    EXPECT_TRUE(shell.payloads(mirt::tray::TRAY_MENU_EVENT).empty());
}

TEST(TrayTooltip, SaysWhetherRecordingIsOnPausedOrOff) {
    mirt::test::LocalZone zone{"Europe/Berlin"};
    using mirt::recording::RecordingState;
    auto until = std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) + std::chrono::hours(13) +
                 std::chrono::minutes(5);
    EXPECT_EQ(mirt::tray::recording_tooltip({}), "Mirt: recording off");
    EXPECT_EQ(mirt::tray::recording_tooltip({.enabled = true}), "Mirt: recording on");
    EXPECT_EQ(mirt::tray::recording_tooltip({.enabled = true, .paused = true}),
              "Mirt: recording paused");
    EXPECT_EQ(mirt::tray::recording_tooltip(
                  RecordingState{.enabled = true, .paused = true, .paused_until = until}),
              "Mirt: recording paused until 14:05");
}

TEST_F(Tray, LeftReleaseAndOpenShowTheWindowQuitExitsWithZero) {
    ASSERT_TRUE(setup_tray(app));
    ASSERT_TRUE(mirt::windows::open_main_window(app, "index.html"));

    shell.click_tray(TrayClick::other);
    shell.choose_tray_item("settings");
    EXPECT_FALSE(shell.window("main")->visible);
    EXPECT_FALSE(shell.exit_code());
    // An item a page added is the pages' to act on.
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, mirt::tray::TRAY_MENU_EVENT);
    EXPECT_EQ(events[0].payload, platform::Json({{"id", "settings"}}));

    shell.minimize("main");
    shell.click_tray(TrayClick::left_release);
    auto w = shell.window("main").value();
    EXPECT_TRUE(w.visible && w.focused && !w.minimized);

    ASSERT_TRUE(shell.hide("main"));
    shell.choose_tray_item("open");
    EXPECT_TRUE(shell.window("main")->visible);
    EXPECT_FALSE(shell.exit_code());

    shell.choose_tray_item("quit");
    EXPECT_EQ(shell.exit_code(), 0);
}

TEST_F(Tray, ShownNowhereAfterFiveSecondsItWarnsAndShowsTheWindow) {
    mirt::log::Capture logs;
    ASSERT_TRUE(setup_tray(app));
    ASSERT_TRUE(mirt::windows::open_main_window(app, "index.html"));
    auto t = shell.trays().at(0);
    EXPECT_EQ(t.unseen_after, std::chrono::seconds(5));
    ASSERT_TRUE(t.on_unseen);
    EXPECT_FALSE(shell.window("main")->visible);
    t.on_unseen();
    EXPECT_TRUE(shell.window("main")->visible);
    EXPECT_EQ(logs.messages(spdlog::level::warn, mirt::log::LIB).size(), 1u);
}

TEST_F(Tray, ReportsAMissingIconAndAShellFailure) {
    shell.set_default_window_icon(std::nullopt);
    EXPECT_EQ(setup_tray(app).error(), "missing default window icon");
    shell.set_default_window_icon("icon.png");
    shell.fail(ShellOp::create_tray, "no status area");
    EXPECT_EQ(setup_tray(app).error(), "create tray: no status area");
    EXPECT_TRUE(shell.trays().empty());
}

}  // namespace
