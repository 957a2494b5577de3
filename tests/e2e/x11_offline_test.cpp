// The X11 desktop without a reachable display, and the address opener.

#include <gtest/gtest.h>

#include <thread>

#include "e2e/unreachable_buses.hpp"
#include "e2e/xvfb_harness.hpp"
#include "mirt/recording/window/active.hpp"
#include "mirt/system/permissions.hpp"
#include "platform/linux/desktop/x11_desktop.hpp"
#include "support/test_env.hpp"

namespace platform::x11 {
namespace {

using mirt::test::ScopedEnv;
using mirt::test::TempDir;

constexpr InputEvent ALL_EVENTS[] = {InputEvent::key_down, InputEvent::mouse_moved,
                                     InputEvent::left_mouse_down, InputEvent::right_mouse_down,
                                     InputEvent::scroll_wheel};
constexpr double ONE_DAY = 86400.0;

void expect_degraded(Desktop& desktop) {
    EXPECT_EQ(desktop.frontmost_application(), std::nullopt);
    EXPECT_EQ(desktop.window_list(), std::nullopt);
    EXPECT_FALSE(desktop.focused_window(static_cast<std::int32_t>(getpid())).has_value());
    EXPECT_EQ(desktop.cursor_position(), std::nullopt);
    EXPECT_FALSE(desktop.display_asleep());
    EXPECT_FALSE(desktop.screen_locked());
    for (InputEvent type : ALL_EVENTS) EXPECT_GE(desktop.seconds_since_last_event(type), ONE_DAY);
    // No permission exists to be missing.
    EXPECT_TRUE(desktop.accessibility_trusted(false));
    EXPECT_TRUE(desktop.accessibility_trusted(true));
    EXPECT_TRUE(desktop.screen_capture_allowed());
    desktop.request_screen_capture();
}

TEST(X11Offline, EveryReadingDegradesWithoutADisplay) {
    // No display name, and the name of a display no server answers.
    for (std::string display : {"", ":4242", "unix:/nonexistent/socket"}) {
        SCOPED_TRACE(display);
        X11Desktop desktop({.display = display, .lock = mirt::test::unreachable_lock_buses()});
        EXPECT_FALSE(desktop.wait_until_input_watched(std::chrono::milliseconds(300)));
        expect_degraded(desktop);
        expect_degraded(desktop);  // the retry back-off answers the same
    }
}

TEST(X11Offline, MadeFromAnEnvironmentWithoutDisplay) {
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", mirt::test::NO_SESSION_BUS);
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", mirt::test::NO_SYSTEM_BUS);
    auto desktop = make_desktop();
    ASSERT_NE(desktop, nullptr);
    expect_degraded(*desktop);
    auto capabilities = desktop->session_capabilities();
    EXPECT_EQ(capabilities.session, "none");
    EXPECT_FALSE(capabilities.front_window || capabilities.idle || capabilities.input_counts);
    EXPECT_TRUE(capabilities.reason);
}

TEST(X11Offline, IdleReadingsGrowLikeCounters) {
    X11Desktop desktop({.display = "", .lock = mirt::test::unreachable_lock_buses()});
    const double first = desktop.seconds_since_last_event(InputEvent::key_down);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GT(desktop.seconds_since_last_event(InputEvent::key_down), first);
}

// A stand-in for the system opener, first on PATH, that records its arguments and exits with a
// chosen status.
class FakeOpener {
  public:
    explicit FakeOpener(int status) : path_("PATH", install(dir_, status)) {}
    std::optional<std::string> arguments() const {
        if (!std::filesystem::exists(dir_ / "args")) return std::nullopt;
        return mirt::test::read_text(dir_ / "args");
    }

  private:
    static std::string install(const TempDir& dir, int status) {
        mirt::test::write_text(dir / "xdg-open",
                               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                   (dir / "args").string() + "\nexit " + std::to_string(status) +
                                   "\n");
        std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
        return dir.path().string() + ":/usr/bin:/bin";
    }
    TempDir dir_;
    ScopedEnv path_;
};

TEST(X11Opener, PassesTheAddressAsOneArgumentAndReportsTheExitStatus) {
    X11Desktop desktop({.display = "", .lock = mirt::test::unreachable_lock_buses()});
    const std::string address = "https://example.test/a b?q='x'&r=\"$(touch /tmp/x)\";ls";
    {
        FakeOpener opener(0);
        EXPECT_TRUE(desktop.open_address(address));
        EXPECT_EQ(opener.arguments(), address + "\n");  // one argument, untouched by any shell
    }
    {
        FakeOpener opener(3);
        EXPECT_FALSE(desktop.open_address(address));
        EXPECT_EQ(opener.arguments(), address + "\n");
    }
    {
        FakeOpener opener(0);
        EXPECT_FALSE(desktop.open_address(std::string("https://a.test/\0/b", 17)));
        EXPECT_EQ(opener.arguments(), std::nullopt);  // never run with a cut address
    }
}

TEST(X11Opener, FailsWhenTheOpenerIsMissingOrRejectsTheAddress) {
    X11Desktop desktop({.display = "", .lock = mirt::test::unreachable_lock_buses()});
    {
        TempDir empty;
        ScopedEnv path("PATH", empty.path().string());
        EXPECT_FALSE(desktop.open_address("https://example.test/"));
    }
    // The real opener on a file that does not exist.
    TempDir dir;
    EXPECT_FALSE(desktop.open_address((dir / "missing.html").string()));
}

// X11 has no privacy settings panes and no scripting service: the settings commands fail at once
// without running the opener, and the front-window fallback runs no
// osascript (not even one on PATH) and says nothing on standard error.
TEST(X11Offline, NoSettingsPanesAndNoScriptFallback) {
    FakeOpener opener(0);
    TempDir bin;
    mirt::test::write_text(bin / "osascript", "#!/bin/sh\ntouch " + (bin / "ran").string() +
                                                  "\necho 'Scripted\nTitle\n7\n1,2,3,4'\n");
    std::filesystem::permissions(bin / "osascript", std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    X11Desktop desktop({.display = "", .lock = mirt::test::unreachable_lock_buses()});

    for (auto open : {&mirt::system::permissions::open_accessibility_settings,
                      &mirt::system::permissions::open_screen_recording_settings}) {
        auto failed = open(desktop);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "Could not open the Privacy & Security settings pane");
    }
    EXPECT_EQ(opener.arguments(), std::nullopt) << "the opener never ran";

    ::testing::internal::CaptureStderr();
    auto front = mirt::recording::window::get_active_window(desktop);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(front, (mirt::recording::window::ActiveWindowInfo{"Unknown", "", {}, {}}));
    EXPECT_FALSE(std::filesystem::exists(bin / "ran")) << "osascript ran";
}

}  // namespace
}  // namespace platform::x11
