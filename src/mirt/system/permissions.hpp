#pragma once
// Accessibility and screen-recording permissions: status, system prompts, settings panes.

#include <atomic>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/desktop.hpp"
#include "support/json.hpp"

namespace mirt::system {

// The permission requests of one application; the application holds one, and so does each test.
struct Permissions {
    // Set by the first screen-capture request; shared with screen analysis.
    std::atomic<bool> SCREEN_CAPTURE_PROMPTED{false};
};

}  // namespace mirt::system

namespace mirt::system::permissions {

struct PermissionSnapshot {
    bool accessibility = false;
    bool screen_recording = false;
};
// {"accessibility":bool,"screenRecording":bool}
support::Json to_json(const PermissionSnapshot& snapshot);

bool accessibility_access_granted(platform::Desktop& desktop, bool prompt);
// Makes the system request at most once per application, and only without access.
void request_screen_capture_once(Permissions& permissions, platform::Desktop& desktop);
// Opens the desktop's settings pane for the permission: its first address, else its second.
// Error: "Could not open the Privacy & Security settings pane", at once where the desktop has
// no such pane.
std::expected<void, std::string> open_privacy_pane(platform::Desktop& desktop,
                                                   platform::PrivacyPermission permission);

// Command bodies.
PermissionSnapshot get_permission_status(platform::Desktop& desktop);
bool request_accessibility_permission(platform::Desktop& desktop);
void request_screen_recording_permission(Permissions& permissions, platform::Desktop& desktop);
std::expected<void, std::string> open_accessibility_settings(platform::Desktop& desktop);
std::expected<void, std::string> open_screen_recording_settings(platform::Desktop& desktop);

}  // namespace mirt::system::permissions
