#include "mirt/tray.hpp"

#include <gtest/gtest.h>

#include "mirt/windows.hpp"
#include "support/log.hpp"
#include "support/fake_app.hpp"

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

TEST_F(Tray, HasItsIconTooltipAndTwoItemsWithTheMenuOnTheSecondaryClick) {
    shell.set_default_window_icon("/opt/mirt/icons/32x32.png");
    ASSERT_TRUE(setup_tray(app));
    auto trays = shell.trays();
    ASSERT_EQ(trays.size(), 1u);
    const auto& t = trays[0];
    EXPECT_EQ(t.id, "mirt-tray");
    EXPECT_EQ(t.tooltip, "Mirt");
    EXPECT_EQ(t.icon, "/opt/mirt/icons/32x32.png");
    EXPECT_FALSE(t.menu_on_left_click);
    ASSERT_EQ(t.menu.size(), 2u);
    EXPECT_EQ(t.menu[0].id, "open");
    EXPECT_EQ(t.menu[0].label, "Open Mirt");
    EXPECT_EQ(t.menu[1].id, "quit");
    EXPECT_EQ(t.menu[1].label, "Quit Mirt");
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
