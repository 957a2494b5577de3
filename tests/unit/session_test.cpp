#include "platform/session.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

#include "mirt/recording/session_capabilities.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/fake/fake_shell.hpp"
#include "support/json.hpp"
#include "support/test_env.hpp"
#include "support/unique_fd.hpp"

namespace {

using platform::Compositor;
using platform::SessionKind;

using Variables = std::map<std::string, std::string, std::less<>>;

platform::EnvironmentReader reader(const Variables& variables) {
    return [&](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

platform::Session detect(const Variables& variables) {
    return platform::detect_session(reader(variables));
}

TEST(SessionDetection, KindFamilyAndDisplayFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string, std::less<>> env;
        SessionKind kind;
        Compositor compositor;
        std::string described;
    } cases[] = {
        {{}, SessionKind::none, Compositor::unknown, "none"},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
         SessionKind::none,
         Compositor::unknown,
         "none"},
        {{{"DISPLAY", ":0"}}, SessionKind::x11, Compositor::unknown, "x11 on :0"},
        // XWayland's $DISPLAY beside a Wayland display: the session is Wayland.
        {{{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}},
         SessionKind::wayland,
         Compositor::wlroots,
         "wayland (wlroots) on wayland-1"},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         SessionKind::wayland,
         Compositor::kde,
         "wayland (KDE) on wayland-0"},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         SessionKind::wayland,
         Compositor::gnome,
         "wayland (GNOME) on wayland-0"},
        {{{"WAYLAND_DISPLAY", "w"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}},
         SessionKind::wayland,
         Compositor::wlroots,
         "wayland (wlroots) on w"},
        {{{"WAYLAND_DISPLAY", "w"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}},
         SessionKind::wayland,
         Compositor::wlroots,
         "wayland (wlroots) on w"},
        // A desktop name that only contains a known one is not it.
        {{{"WAYLAND_DISPLAY", "w"}, {"XDG_CURRENT_DESKTOP", "NotKDE:xfce"}},
         SessionKind::wayland,
         Compositor::unknown,
         "wayland (unknown compositor) on w"},
        // The family is a Wayland matter: an X11 session names none.
        {{{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         SessionKind::x11,
         Compositor::unknown,
         "x11 on :0"},
    };
    for (const auto& c : cases) {
        auto session = detect(c.env);
        EXPECT_EQ(session.kind, c.kind) << c.described;
        EXPECT_EQ(session.compositor, c.compositor) << c.described;
        EXPECT_EQ(platform::describe(session), c.described);
    }
}

// A socket bound at `path`, as a bus daemon's.
mirt::support::UniqueFd bound_socket(const std::filesystem::path& path) {
    mirt::support::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

TEST(SessionBusAddress, GivenFirstDisabledMeansNoneThenTheRuntimeSocket) {
    mirt::test::TempDir with_bus;
    auto socket = bound_socket(with_bus / "bus");
    mirt::test::TempDir with_file;
    std::ofstream(with_file / "bus") << "not a socket";
    const std::string runtime = with_bus.path().string();
    const std::string runtime_bus = "unix:path=" + runtime + "/bus";
    struct Case {
        Variables env;
        std::optional<std::string> address;
    } cases[] = {
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x/session"}, {"XDG_RUNTIME_DIR", runtime}},
         "unix:path=/x/session"},
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x/session"}}, "unix:path=/x/session"},
        // Autolaunch would start a bus that outlives us: the session's own socket serves.
        {{{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}, {"XDG_RUNTIME_DIR", runtime}}, runtime_bus},
        {{{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}}, std::nullopt},
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x/a;autolaunch:;unix:path=/x/b"}},
         "unix:path=/x/a;unix:path=/x/b"},
        {{{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"XDG_RUNTIME_DIR", runtime}}, std::nullopt},
        {{{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", runtime}}, runtime_bus},
        {{{"XDG_RUNTIME_DIR", runtime}}, runtime_bus},
        {{{"XDG_RUNTIME_DIR", with_file.path().string()}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string described;
        for (const auto& [name, value] : c.env) described += name + "=" + value + " ";
        EXPECT_EQ(platform::session_bus_address(reader(c.env)), c.address) << described;
    }
}

TEST(SessionCapabilitiesCommand, AnswersEveryMemberInOrder) {
    platform::fake::FakeDesktop desktop;
    desktop.set_session_capabilities(
        {"wayland", true, true, false, std::string(platform::capability_reason::wayland_input)});
    EXPECT_EQ(
        mirt::support::dump_compact(mirt::recording::session::get_session_capabilities(desktop)),
        R"({"session":"wayland","frontWindow":true,"idle":true,"inputCounts":false,)"
        R"("reason":"Keyboard and mouse activity can't be read in a Wayland session.",)"
        R"("gnomeExtension":null})");
    desktop.set_session_capabilities({"x11", true, true, true, std::nullopt, std::nullopt});
    EXPECT_EQ(
        mirt::support::dump_compact(mirt::recording::session::get_session_capabilities(desktop)),
        R"({"session":"x11","frontWindow":true,"idle":true,"inputCounts":true,)"
        R"("reason":null,"gnomeExtension":null})");
}

// Pages learn of a change without asking: GNOME's window in front appears once our extension
// reports, and the page's offer to turn it on must go.
TEST(SessionCapabilitiesCommand, ChangesReachThePagesAsAnEventWithTheNewAnswer) {
    platform::fake::FakeDesktop desktop;
    platform::fake::FakeShell shell;
    mirt::recording::session::announce_changes(desktop, shell);
    desktop.set_session_capabilities({"wayland", true, true, false, "Keyboard…", "on"});
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "mirt://session-capabilities-changed");
    EXPECT_EQ(mirt::support::dump_compact(events[0].payload),
              R"({"session":"wayland","frontWindow":true,"idle":true,"inputCounts":false,)"
              R"("reason":"Keyboard…","gnomeExtension":"on"})");
}

TEST(SessionCapabilitiesCommand, EnablingTheGnomeExtensionPassesTheDesktopsAnswerOn) {
    platform::fake::FakeDesktop desktop;
    EXPECT_TRUE(mirt::recording::session::enable_gnome_extension(desktop));
    desktop.set_window_tracking_result(std::unexpected("GNOME Shell didn't answer"));
    EXPECT_EQ(mirt::recording::session::enable_gnome_extension(desktop).error(),
              "enable window tracking on GNOME: GNOME Shell didn't answer");
}

TEST(SessionCapabilitiesCommand, EachChangeReachesThePagesWithTheNewAnswer) {
    platform::fake::FakeDesktop desktop;
    platform::fake::FakeShell shell;
    mirt::recording::session::announce_changes(desktop, shell);
    const platform::SessionCapabilities late_kwin{"wayland", true, false, false, "No idle."};
    desktop.set_session_capabilities(late_kwin);
    desktop.set_session_capabilities(late_kwin);  // no change, nothing to tell
    desktop.set_session_capabilities({"wayland", false, false, false, "KWin is gone."});

    auto events = shell.events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) EXPECT_EQ(event.event, "mirt://session-capabilities-changed");
    EXPECT_EQ(mirt::support::dump_compact(events[0].payload),
              R"({"session":"wayland","frontWindow":true,"idle":false,"inputCounts":false,)"
              R"("reason":"No idle.","gnomeExtension":null})");
    EXPECT_EQ(events[1].payload["frontWindow"], false);
    EXPECT_EQ(events[1].payload["reason"], "KWin is gone.");
}

}  // namespace
