#include "platform/linux/desktop/wayland/capabilities.hpp"

#include <gtest/gtest.h>

namespace {

using platform::Compositor;
using platform::wayland::capabilities_for;

const std::string INPUT = "Keyboard and mouse activity can't be read in a Wayland session.";

TEST(WaylandCapabilities, SayWhatTheCompositorOffersAndWhyTheRestIsMissing) {
    struct Case {
        Compositor compositor;
        platform::wayland::Offered offered;
        bool front_window;
        bool idle;
        std::string reason;
    } cases[] = {
        {Compositor::wlroots, {true, true, true, false, false, ""}, true, true, INPUT},
        {Compositor::gnome, {true, false, true, false, false, ""}, false, true,
         "GNOME tells other programs which window is in front only through a Shell extension. " +
             INPUT},
        {Compositor::unknown, {true, false, false, false, false, ""}, false, false,
         "This compositor doesn't tell other programs which window is in front. This compositor "
         "doesn't report idle time. " + INPUT},
        // What a lost connection offered counts for nothing.
        {Compositor::wlroots, {false, true, true, false, false, ""}, false, false,
         "The Wayland compositor can't be reached: the window in front and idle time can't be "
         "read. " + INPUT},
        // The bus sources stand without the Wayland connection.
        {Compositor::kde, {false, false, false, true, false, ""}, true, false,
         "The Wayland compositor can't be reached: idle time can't be read. " + INPUT},
        {Compositor::kde, {true, false, true, false, false, "KWin is not running"}, false, true,
         "The window in front can't be read from KWin: KWin is not running. " + INPUT},
        {Compositor::gnome, {false, false, false, false, true, ""}, false, true,
         "GNOME tells other programs which window is in front only through a Shell extension. " +
             INPUT},
    };
    for (const auto& c : cases) {
        auto capabilities = capabilities_for(c.compositor, c.offered);
        EXPECT_EQ(capabilities.session, "wayland");
        EXPECT_EQ(capabilities.front_window, c.front_window) << c.reason;
        EXPECT_EQ(capabilities.idle, c.idle) << c.reason;
        EXPECT_FALSE(capabilities.input_counts);
        EXPECT_EQ(capabilities.reason, c.reason);
    }
}

}  // namespace
