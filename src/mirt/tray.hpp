#pragma once
// The tray icon: a left click opens the main window; its menu opens the window or quits.

#include <chrono>
#include <expected>
#include <string>

#include "mirt/app.hpp"

namespace mirt::tray {

// How long the icon may stay unshown before the main window is shown in its place.
inline constexpr std::chrono::milliseconds UNSEEN_AFTER{5000};

// Sent to the pages when an item they put in the tray menu is chosen: {"id": the item's id}.
inline constexpr const char* TRAY_MENU_EVENT = "mirt://tray-menu";

// Errors: "missing default window icon", "create tray: {}".
std::expected<void, std::string> setup_tray(const App& app);

}  // namespace mirt::tray
