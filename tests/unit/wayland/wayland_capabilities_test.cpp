#include <gtest/gtest.h>

#include "platform/linux/desktop/wayland/capabilities.hpp"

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
        {Compositor::gnome,
         {true, false, true, false, false, ""},
         false,
         true,
         "GNOME tells other programs which window is in front only through a Shell extension: "
         "Mirt's is not installed. Install it with the Mirt package, then log out and in again. " +
             INPUT},
        {Compositor::unknown,
         {true, false, false, false, false, ""},
         false,
         false,
         "This compositor doesn't tell other programs which window is in front. This compositor "
         "doesn't report idle time. " +
             INPUT},
        // What a lost connection offered counts for nothing.
        {Compositor::wlroots,
         {false, true, true, false, false, ""},
         false,
         false,
         "The Wayland compositor can't be reached: the window in front and idle time can't be "
         "read. " +
             INPUT},
        // The bus sources stand without the Wayland connection.
        {Compositor::kde,
         {false, false, false, true, false, ""},
         true,
         false,
         "The Wayland compositor can't be reached: idle time can't be read. " + INPUT},
        {Compositor::kde,
         {true, false, true, false, false, "KWin is not running"},
         false,
         true,
         "The window in front can't be read from KWin: KWin is not running. " + INPUT},
        {Compositor::gnome,
         {false, false, false, false, true, "GNOME Shell is not running"},
         false,
         true,
         "The window in front can't be read from GNOME Shell: GNOME Shell is not running. " +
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

// What GNOME's window in front waits for, by what the Shell says of our extension; the page
// acts on the state, the user reads the reason.
TEST(WaylandCapabilities, GnomeSaysWhatOurShellExtensionNeeds) {
    using platform::wayland::GnomeExtension;
    const std::string LEAD =
        "GNOME tells other programs which window is in front only through a Shell extension: ";
    struct Case {
        GnomeExtension extension;
        bool reporting;
        const char* state;
        std::string reason;
    } cases[] = {
        {GnomeExtension::needs_login, false, "needs-login",
         LEAD +
             "Mirt's was installed after this session started. Log out and in again, then "
             "turn on window tracking. " +
             INPUT},
        {GnomeExtension::off, false, "off", LEAD + "Mirt's is turned off. " + INPUT},
        {GnomeExtension::failed, false, "failed",
         LEAD + "GNOME Shell could not run Mirt's. " + INPUT},
        {GnomeExtension::on, false, "on", LEAD + "Mirt's is on and has not reported yet. " + INPUT},
        {GnomeExtension::on, true, "on", INPUT},
    };
    for (const auto& c : cases) {
        platform::wayland::Offered offered{true, false, false, c.reporting, true, "", c.extension};
        auto capabilities = capabilities_for(Compositor::gnome, offered);
        EXPECT_EQ(capabilities.front_window, c.reporting) << c.state;
        EXPECT_EQ(capabilities.gnome_extension, c.state);
        EXPECT_EQ(capabilities.reason, c.reason);
    }
    EXPECT_EQ(capabilities_for(Compositor::kde, {}).gnome_extension, std::nullopt);
}

}  // namespace
