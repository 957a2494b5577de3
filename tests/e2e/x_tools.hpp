#pragma once
// Looking at windows on the test display from outside, as a user's tools would (xdotool).

#include <optional>
#include <string>
#include <vector>

#include "e2e/xvfb_harness.hpp"

namespace mirt::e2e {

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Runs xdotool on $DISPLAY.
test::CommandResult xdotool(std::vector<std::string> args);
// The X window with exactly this title (mapped or not), waiting up to 5 s for it to appear.
std::optional<std::string> x_window(const std::string& title);
// The mapped window with exactly this title, waiting up to 5 s for it.
std::optional<std::string> visible_window(const std::string& title);
// Whether a window with exactly this title is mapped.
bool visible_on_screen(const std::string& title);
std::optional<Geometry> geometry(const std::string& x_window);
// What `xdotool getwindowgeometry --shell` printed, read; members it lacks stay 0.
Geometry parse_geometry(const std::string& shell_output);
// The active window's id, or empty.
std::string active_window();

}  // namespace mirt::e2e
