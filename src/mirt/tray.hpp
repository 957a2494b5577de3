#pragma once
// The tray icon: a left click opens the main window; its menu opens the window or quits.

#include <expected>
#include <string>

#include "mirt/app.hpp"

namespace mirt::tray {

// Errors: "missing default window icon", "create tray: {}".
std::expected<void, std::string> setup_tray(const App& app);

}  // namespace mirt::tray
