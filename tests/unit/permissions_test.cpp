#include "mirt/system/permissions.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "mirt/recording/recorder.hpp"
#include "platform/fake/fake_desktop.hpp"

namespace {

namespace permissions = mirt::system::permissions;
namespace recorder = mirt::recording::recorder;

class PermissionsTest : public ::testing::Test {
  protected:
    void request_screen_recording() {
        permissions::request_screen_recording_permission(requests, desktop);
    }
    void set_screen_analysis(bool enabled) {
        recorder::set_screen_analysis_enabled(analysis, requests, desktop, enabled);
    }
    bool screen_analysis() const { return recorder::get_screen_analysis_enabled(analysis); }

    platform::fake::FakeDesktop desktop;
    mirt::system::Permissions requests;
    mirt::recording::ScreenAnalysis analysis;
};

TEST_F(PermissionsTest, StatusAsksWithoutPromptAndWritesTheSnapshot) {
    desktop.set_accessibility_trusted(true);
    auto snapshot = permissions::get_permission_status(desktop);
    EXPECT_EQ(mirt::support::dump_compact(to_json(snapshot)),
              R"({"accessibility":true,"screenRecording":false})");
    desktop.set_accessibility_trusted(false);
    desktop.set_screen_capture_allowed(true);
    EXPECT_EQ(mirt::support::dump_compact(to_json(permissions::get_permission_status(desktop))),
              R"({"accessibility":false,"screenRecording":true})");
    EXPECT_EQ(desktop.accessibility_prompts(), 0u);
    EXPECT_EQ(desktop.screen_capture_requests(), 0u);
}

TEST_F(PermissionsTest, AccessibilityRequestPromptsOnEveryCall) {
    EXPECT_FALSE(permissions::request_accessibility_permission(desktop));
    desktop.set_accessibility_trusted(true);
    EXPECT_TRUE(permissions::request_accessibility_permission(desktop));
    EXPECT_EQ(desktop.accessibility_prompts(), 2u);
}

TEST_F(PermissionsTest, ScreenCaptureIsRequestedAtMostOncePerProcess) {
    request_screen_recording();
    request_screen_recording();
    set_screen_analysis(true);
    EXPECT_EQ(desktop.screen_capture_requests(), 1u);
    EXPECT_TRUE(requests.SCREEN_CAPTURE_PROMPTED.load());
}

TEST_F(PermissionsTest, GrantedAccessLeavesTheGuardForALaterRevocation) {
    desktop.set_screen_capture_allowed(true);
    request_screen_recording();
    set_screen_analysis(true);
    EXPECT_FALSE(requests.SCREEN_CAPTURE_PROMPTED.load());
    desktop.set_screen_capture_allowed(false);
    request_screen_recording();
    EXPECT_EQ(desktop.screen_capture_requests(), 1u);
}

TEST_F(PermissionsTest, ScreenAnalysisRequestsOnlyWhenSwitchedFromOffToOn) {
    set_screen_analysis(false);
    EXPECT_EQ(desktop.screen_capture_requests(), 0u);
    set_screen_analysis(true);
    EXPECT_TRUE(screen_analysis());
    EXPECT_EQ(desktop.screen_capture_requests(), 1u);
    requests.SCREEN_CAPTURE_PROMPTED = false;  // even with the guard clear, on → on asks nothing
    set_screen_analysis(true);
    EXPECT_EQ(desktop.screen_capture_requests(), 1u);
    set_screen_analysis(false);
    EXPECT_FALSE(screen_analysis());
    set_screen_analysis(true);
    EXPECT_EQ(desktop.screen_capture_requests(), 2u);
}

TEST_F(PermissionsTest, RacingRequestsAskTheSystemOnce) {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            if (i % 2) {
                request_screen_recording();
            } else {
                set_screen_analysis(true);
            }
        });
    }
    threads.clear();
    EXPECT_EQ(desktop.screen_capture_requests(), 1u);
}

TEST_F(PermissionsTest, SettingsPanesTryTheSecondAddressAndFailWithOneText) {
    using platform::PrivacyPermission;
    using platform::fake::FakeDesktop;
    const auto [ax_first, ax_second] =
        FakeDesktop::pane_addresses(PrivacyPermission::accessibility);
    const auto [sc_first, sc_second] =
        FakeDesktop::pane_addresses(PrivacyPermission::screen_recording);

    EXPECT_TRUE(permissions::open_accessibility_settings(desktop));
    EXPECT_EQ(desktop.opened_addresses(), std::vector<std::string>{std::string(ax_first)});

    desktop.set_open_result(std::string(sc_first), false);
    EXPECT_TRUE(permissions::open_screen_recording_settings(desktop));

    desktop.set_default_open_result(false);
    auto failed = permissions::open_accessibility_settings(desktop);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not open the Privacy & Security settings pane");
    EXPECT_EQ(desktop.opened_addresses(),
              (std::vector<std::string>{std::string(ax_first), std::string(sc_first),
                                        std::string(sc_second), std::string(ax_first),
                                        std::string(ax_second)}));
}

// A desktop without the settings panes (every Linux desktop) opens nothing.
TEST_F(PermissionsTest, SettingsPanesFailAtOnceWhereTheDesktopHasNone) {
    desktop.set_privacy_settings_panes(false);
    for (auto open : {&permissions::open_accessibility_settings,
                      &permissions::open_screen_recording_settings}) {
        auto failed = open(desktop);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "Could not open the Privacy & Security settings pane");
    }
    EXPECT_TRUE(desktop.opened_addresses().empty());
}

TEST_F(PermissionsTest, RecordingNeedsAccessibilityOnlyToSwitchOn) {
    mirt::recording::RecordingSwitch recording_switch;
    auto refused = recorder::set_tracking_status(desktop, recording_switch, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Accessibility access is required before recording can start");
    EXPECT_FALSE(recorder::get_tracking_status(recording_switch));
    EXPECT_EQ(recorder::set_tracking_status(desktop, recording_switch, false), false);

    desktop.set_accessibility_trusted(true);
    EXPECT_EQ(recorder::set_tracking_status(desktop, recording_switch, true), true);
    EXPECT_TRUE(recorder::get_tracking_status(recording_switch));
    desktop.set_accessibility_trusted(false);
    EXPECT_EQ(recorder::set_tracking_status(desktop, recording_switch, false), false);
    EXPECT_FALSE(recording_switch.recording()->load());
    EXPECT_EQ(desktop.accessibility_prompts(), 0u) << "never a dialog from the switch";
}

}  // namespace
