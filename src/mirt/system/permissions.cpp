#include "mirt/system/permissions.hpp"

#include "platform/desktop.hpp"

namespace mirt::system::permissions {

support::Json to_json(const PermissionSnapshot& snapshot) {
    support::Json json = support::Json::object();
    json["accessibility"] = snapshot.accessibility;
    json["screenRecording"] = snapshot.screen_recording;
    return json;
}

bool accessibility_access_granted(platform::Desktop& desktop, bool prompt) {
    return desktop.accessibility_trusted(prompt);
}

void request_screen_capture_once(Permissions& permissions, platform::Desktop& desktop) {
    if (desktop.screen_capture_allowed()) return;
    // One exchange: of two racing callers only the first asks the system.
    if (!permissions.SCREEN_CAPTURE_PROMPTED.exchange(true, std::memory_order_relaxed)) {
        desktop.request_screen_capture();
    }
}

std::expected<void, std::string> open_privacy_pane(platform::Desktop& desktop,
                                                   platform::PrivacyPermission permission) {
    constexpr const char* FAILED = "Could not open the Privacy & Security settings pane";
    auto pane = desktop.privacy_settings_pane(permission);
    if (!pane) return std::unexpected(FAILED);
    // The first address is the current settings application's, the second its predecessor's.
    if (desktop.open_address(pane->first) || desktop.open_address(pane->second)) return {};
    return std::unexpected(FAILED);
}

PermissionSnapshot get_permission_status(platform::Desktop& desktop) {
    PermissionSnapshot snapshot;
    snapshot.accessibility = accessibility_access_granted(desktop, false);
    snapshot.screen_recording = desktop.screen_capture_allowed();
    return snapshot;
}

bool request_accessibility_permission(platform::Desktop& desktop) {
    return accessibility_access_granted(desktop, true);
}

void request_screen_recording_permission(Permissions& permissions, platform::Desktop& desktop) {
    request_screen_capture_once(permissions, desktop);
}

std::expected<void, std::string> open_accessibility_settings(platform::Desktop& desktop) {
    return open_privacy_pane(desktop, platform::PrivacyPermission::accessibility);
}

std::expected<void, std::string> open_screen_recording_settings(platform::Desktop& desktop) {
    return open_privacy_pane(desktop, platform::PrivacyPermission::screen_recording);
}

}  // namespace mirt::system::permissions
