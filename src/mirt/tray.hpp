#pragma once
// The tray icon: a left click opens the main window; its menu opens the window, pauses and
// resumes recording, or quits. The icon and its tooltip show whether recording runs.

#include <chrono>
#include <expected>
#include <string>

#include "mirt/app.hpp"
#include "mirt/recording/switch.hpp"

namespace platform {
class Shell;
}

namespace mirt::tray {

// How long the icon may stay unshown before the main window is shown in its place.
inline constexpr std::chrono::milliseconds UNSEEN_AFTER{5000};

// Sent to the pages when an item they put in the tray menu is chosen: {"id": the item's id}.
inline constexpr const char* TRAY_MENU_EVENT = "mirt://tray-menu";

// Errors: "missing default window icon", "create tray: {}".
std::expected<void, std::string> setup_tray(const App& app);

// The tooltip for a recording state: "Mirt: recording on", "Mirt: recording paused until 14:05",
// "Mirt: recording paused", "Mirt: recording off".
std::string recording_tooltip(const recording::RecordingState& state);
// Shows on the tray icon whether recording runs, is paused or is off; a missing tray is no
// error.
void show_recording_state(platform::Shell& shell, const recording::RecordingState& state);

}  // namespace mirt::tray
