#pragma once
// The main window: created hidden on the launcher page, brought forward on request, pointed at
// the engine, reloaded after an engine switch; closing it only hides it. Every operation may be
// called from any thread.

#include <expected>
#include <string>
#include <string_view>

#include "mirt/app.hpp"
#include "mirt/reasons.hpp"
#include "platform/shell.hpp"

namespace mirt::windows {

inline constexpr std::string_view MAIN_LABEL = "main";

// The classes the page-load hook adds to the document element. Pages style the overlay title
// bar (drag strip, room for the window buttons) on "platform-macos"; the Linux window has the
// same title bar, so it carries that class too.
#if defined(__APPLE__)
inline constexpr std::string_view PLATFORM_CLASSES = "'platform-macos'";
#else
inline constexpr std::string_view PLATFORM_CLASSES = "'platform-linux', 'platform-macos'";
#endif

// The development address, where a development server serves the launcher's frontend.
inline constexpr std::string_view DEV_ADDRESS = "http://127.0.0.1:47240/";

// The main window's first page: the embedded launcher ("index.html"), or in development builds
// the development address when MIRT_DEV_URL is set to anything but "" or "0".
std::string launcher_address();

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
// Lets the web views' engine pages use the engine's API: this run's engine token as an
// HttpOnly, SameSite=Strict cookie for the engine's origin. Call before the engine is loaded.
// Error: "hand the engine token to the main window: {}", with the reason of what failed (the
// token: start_failed; the cookie store: window_failed).
std::expected<void, reasons::Failure> admit_engine_pages(const App& app);
// The same with a given token (or the failure to make one).
std::expected<void, reasons::Failure> admit_engine_pages(
    const App& app, const std::expected<std::string, std::string>& token);

}  // namespace mirt::windows
