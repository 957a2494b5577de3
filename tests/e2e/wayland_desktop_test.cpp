// The Wayland desktop against a real compositor: a headless sway, with foot windows to focus
// and wtype for input.

#include "platform/linux/desktop/wayland/wayland_desktop.hpp"

#include <gtest/gtest.h>

#include "e2e/sway_harness.hpp"
#include "e2e/unreachable_buses.hpp"
#include "mirt/recording/window/probe.hpp"
#include "support/test_env.hpp"

namespace platform::wayland {
namespace {

using mirt::test::ChildProcess;
using mirt::test::eventually;
using mirt::test::SwaySession;
using namespace std::chrono_literals;

class WaylandDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!mirt::test::sway_available()) GTEST_SKIP() << "sway, wtype or foot is not installed";
        auto started = SwaySession::start();
        ASSERT_TRUE(started) << started.error();
        sway = std::move(*started);
    }
    std::unique_ptr<WaylandDesktop> desktop() const {
        Session session{SessionKind::wayland, Compositor::wlroots, sway->socket_path()};
        return std::make_unique<WaylandDesktop>(
            WaylandDesktop::Options{session, mirt::test::unreachable_lock_buses()});
    }
    ChildProcess window(const std::string& app_id, const std::string& title) const {
        auto opened = sway->open_window(app_id, title);
        EXPECT_TRUE(opened) << opened.error();
        return opened ? std::move(*opened) : ChildProcess();
    }
    std::unique_ptr<SwaySession> sway;
};

TEST_F(WaylandDesktopTest, TellsWhatTheCompositorOffersAndGrantsOnlyThat) {
    auto wayland = desktop();
    auto capabilities = wayland->session_capabilities();
    EXPECT_EQ(capabilities.session, "wayland");
    EXPECT_TRUE(capabilities.front_window);
    EXPECT_TRUE(capabilities.idle);
    EXPECT_FALSE(capabilities.input_counts);
    EXPECT_EQ(capabilities.reason,
              "Keyboard and mouse activity can't be read in a Wayland session.");
    EXPECT_TRUE(wayland->accessibility_trusted(false));
    EXPECT_FALSE(wayland->screen_capture_allowed());
    EXPECT_EQ(wayland->cursor_position(), std::nullopt);
    EXPECT_EQ(wayland->window_list(), std::nullopt);
}

TEST_F(WaylandDesktopTest, FrontWindowFollowsFocusWithAppIdAndTitle) {
    auto wayland = desktop();
    auto first = window("mirt-test-first", "First window");
    auto second = window("mirt-test-second", "Second window");
    for (auto [app_id, title] : {std::pair{"mirt-test-first", "First window"},
                                 std::pair{"mirt-test-second", "Second window"},
                                 std::pair{"mirt-test-first", "First window"}}) {
        ASSERT_TRUE(sway->focus(app_id));
        ASSERT_TRUE(eventually([&] {
            auto front = wayland->frontmost_application();
            return front && front->name == app_id;
        })) << app_id;
        auto info = mirt::recording::window::probe_front_window(*wayland);
        ASSERT_TRUE(info);
        EXPECT_EQ(mirt::support::dump_compact(mirt::recording::window::to_json(*info)),
                  std::string(R"({"app":")") + app_id + R"(","title":")" + title +
                      R"(","windowId":null,"bounds":null})");
    }
    // The last window closed: nothing is in front.
    first.stop();
    second.stop();
    EXPECT_TRUE(eventually([&] { return !wayland->frontmost_application(); }));
}

TEST_F(WaylandDesktopTest, IdleArrivesAfterAQuietSpellAndInputResumesIt) {
    auto focused = window("mirt-test-input", "Input");
    auto wayland = desktop();
    auto pointer = [&] { return wayland->seconds_since_last_event(InputEvent::mouse_moved); };
    ASSERT_TRUE(eventually([&] { return pointer() >= 1.0; }, 5s)) << "no idle notification";
    const double idle = pointer();
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(pointer(), idle) << "an idle reading grows like a counter";

    auto typed = sway->run({"wtype", "mirt"});
    ASSERT_TRUE(typed && typed->status == 0);
    EXPECT_TRUE(eventually([&] { return pointer() < 1.0; }, 5s)) << "no resume after input";
    // Input is never counted: the key reading stays "never" whatever is typed.
    EXPECT_GE(wayland->seconds_since_last_event(InputEvent::key_down), 86400.0);
}

TEST_F(WaylandDesktopTest, ReadingsDegradeWhenTheCompositorGoes) {
    auto shown = window("mirt-test-gone", "Gone");
    auto wayland = desktop();
    ASSERT_TRUE(eventually([&] { return wayland->frontmost_application().has_value(); }));
    sway->stop();
    EXPECT_TRUE(eventually([&] { return !wayland->frontmost_application(); }));
    EXPECT_EQ(wayland->focused_window(0), std::nullopt);
    EXPECT_GE(wayland->seconds_since_last_event(InputEvent::mouse_moved), 86400.0);
}

TEST_F(WaylandDesktopTest, TheSessionChoosesTheBackend) {
    mirt::test::ScopedEnv display("WAYLAND_DISPLAY", sway->socket_path());
    mirt::test::ScopedEnv desktop_name("XDG_CURRENT_DESKTOP", "sway");
    mirt::test::ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", mirt::test::NO_SESSION_BUS);
    mirt::test::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", mirt::test::NO_SYSTEM_BUS);
    EXPECT_EQ(make_desktop()->session_capabilities().session, "wayland");
}

TEST(WaylandOffline, AnUnreachableCompositorGrantsNothing) {
    Session session{SessionKind::wayland, Compositor::wlroots, "/nonexistent/wayland-9"};
    WaylandDesktop wayland({session, mirt::test::unreachable_lock_buses()});
    auto capabilities = wayland.session_capabilities();
    EXPECT_FALSE(capabilities.front_window || capabilities.idle || capabilities.input_counts);
    EXPECT_FALSE(wayland.accessibility_trusted(false));
    EXPECT_EQ(wayland.frontmost_application(), std::nullopt);
}

}  // namespace
}  // namespace platform::wayland
