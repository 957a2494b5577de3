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
    PermissionsTest() { reset(); }
    ~PermissionsTest() override { reset(); }
    static void reset() {
        permissions::reset_for_tests();
        recorder::reset_for_tests();
    }
    platform::fake::FakeDesktop desktop;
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
    permissions::request_screen_recording_permission(desktop);
    permissions::request_screen_recording_permission(desktop);
    recorder::set_screen_analysis_enabled(desktop, true);
    EXPECT_EQ(desktop.screen_capture_requests(), 1u);
    EXPECT_TRUE(permissions::SCREEN_CAPTURE_PROMPTED.load());
}

TEST_F(PermissionsTest, GrantedAccessLeavesTheGuardForALaterRevocation) {
    desktop.set_screen_capture_allowed(true);
    permissions::request_screen_recording_permission(desktop);
    recorder::set_screen_analysis_enabled(desktop, true);
    EXPECT_FALSE(permissions::SCREEN_CAPTURE_PROMPTED.load());
    desktop.set_screen_capture_allowed(false);
    permissions::request_screen_recording_permission(desktop);
    EXPECT_EQ(desktop.screen_capture_requests(), 1u);
}

TEST_F(PermissionsTest, ScreenAnalysisRequestsOnlyWhenSwitchedFromOffToOn) {
    recorder::set_screen_analysis_enabled(desktop, false);
    EXPECT_EQ(desktop.screen_capture_requests(), 0u);
    recorder::set_screen_analysis_enabled(desktop, true);
    EXPECT_TRUE(recorder::get_screen_analysis_enabled());
    EXPECT_EQ(desktop.screen_capture_requests(), 1u);
    permissions::reset_for_tests();  // even with the guard clear, on → on asks nothing
    recorder::set_screen_analysis_enabled(desktop, true);
    EXPECT_EQ(desktop.screen_capture_requests(), 1u);
    recorder::set_screen_analysis_enabled(desktop, false);
    EXPECT_FALSE(recorder::get_screen_analysis_enabled());
    recorder::set_screen_analysis_enabled(desktop, true);
    EXPECT_EQ(desktop.screen_capture_requests(), 2u);
}

TEST_F(PermissionsTest, RacingRequestsAskTheSystemOnce) {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            if (i % 2) {
                permissions::request_screen_recording_permission(desktop);
            } else {
                recorder::set_screen_analysis_enabled(desktop, true);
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
