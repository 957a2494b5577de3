#pragma once
// The main window: created hidden on the launcher page, brought forward on request, pointed at
// the engine, reloaded after an engine switch; closing it only hides it. Every operation may be
// called from any thread.

#include <expected>
#include <string>
#include <string_view>

#include "mirt/app.hpp"
#include "platform/shell.hpp"

namespace mirt::windows {

inline constexpr std::string_view MAIN_LABEL = "main";

// The class the page-load hook adds to the document element.
#if defined(__APPLE__)
inline constexpr std::string_view PLATFORM_CLASS = "platform-macos";
#else
inline constexpr std::string_view PLATFORM_CLASS = "platform-linux";
#endif

platform::WindowConfig main_window_config(std::string url);

// Creates the window unless it exists (then the address is not loaded).
// Error: "create main window: {}".
std::expected<void, std::string> open_main_window(const App& app, std::string_view url);
// Unminimises, shows and focuses the window; does nothing without one. Errors are ignored.
void show_main_window(const App& app);
// Errors: "main window is not open", "reload main window: {}".
std::expected<void, std::string> reload_main_window(const App& app);
// Errors: "main window is not open", "navigate main window: {}".
std::expected<void, std::string> navigate_main_window(const App& app, std::string_view url);

}  // namespace mirt::windows
