// The Wayland desktop against the real KDE and GNOME compositors, headless: kwin_wayland with
// foot windows, and mutter with input sent through its remote desktop interface. Both are
// reached over their own private session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ostream>

#include "e2e/desktop_session_harness.hpp"
#include "e2e/fake_bus_service.hpp"
#include "e2e/unreachable_buses.hpp"
#include "mirt/recording/window/probe.hpp"
#include "platform/linux/desktop/wayland/front_receiver.hpp"
#include "platform/linux/desktop/wayland/gnome_front.hpp"
#include "platform/linux/desktop/wayland/kwin_front.hpp"
#include "platform/linux/desktop/wayland/wayland_desktop.hpp"

namespace platform::wayland {
namespace {

using mirt::test::ChildProcess;
using mirt::test::DesktopSession;
using mirt::test::eventually;
using mirt::test::HeadlessDesktop;
using namespace std::chrono_literals;

// The unprivileged user as this process's effective user (all threads) for a scope.
class EffectiveUser {
  public:
    EffectiveUser() {
        EXPECT_EQ(::setegid(mirt::test::UNPRIVILEGED_GID), 0);
        EXPECT_EQ(::seteuid(mirt::test::UNPRIVILEGED_UID), 0);
    }
    ~EffectiveUser() {
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
    }
    EffectiveUser(const EffectiveUser&) = delete;
    EffectiveUser& operator=(const EffectiveUser&) = delete;
};

class HeadlessDesktopTest : public ::testing::Test {
  protected:
    void start(HeadlessDesktop which) {
        if (!mirt::test::headless_desktop_available(which)) {
            GTEST_SKIP() << (which == HeadlessDesktop::kwin ? "kwin_wayland" : "mutter")
                         << " is not installed";
        }
        auto started = DesktopSession::start(which);
        ASSERT_TRUE(started) << started.error();
        session = std::move(*started);
    }
    // Built as the session's user, as Mirt runs in a real session: KWin, run as that user,
    // reads the script from a file of ours that is private to that user.
    std::unique_ptr<WaylandDesktop> desktop(Compositor compositor) const {
        const auto folder = scratch / "run";
        std::filesystem::create_directory(folder);
        EXPECT_EQ(
            ::chown(folder.c_str(), mirt::test::UNPRIVILEGED_UID, mirt::test::UNPRIVILEGED_GID), 0);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        std::filesystem::permissions(scratch.path(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        Session wayland{SessionKind::wayland, compositor, session->socket_path()};
        BusOptions buses{.session_bus = session->bus_address(),
                         .script_folder = folder,
                         .data_dirs = {session->data_home()}};
        EffectiveUser as_user;
        return std::make_unique<WaylandDesktop>(
            WaylandDesktop::Options(wayland, mirt::test::unreachable_lock_buses(), buses));
    }
    // A GTK window of ours with this app id and title; given a fifo, each line written to it
    // renames the window.
    ChildProcess window(const std::string& app_id, const std::string& title,
                        const std::optional<std::filesystem::path>& renames = std::nullopt) const {
        std::vector<std::string> argv = {MIRT_TEST_WINDOW, app_id, title};
        if (renames) argv.push_back(renames->string());
        auto opened = session->launch(argv);
        EXPECT_TRUE(opened) << opened.error();
        return opened ? std::move(*opened) : ChildProcess();
    }
    static double pointer_idle(WaylandDesktop& wayland) {
        return wayland.seconds_since_last_event(InputEvent::mouse_moved);
    }

    std::unique_ptr<DesktopSession> session;
    mirt::test::TempDir scratch;
};

// ---- GNOME ---------------------------------------------------------------------------------

// Pointer motion through org.gnome.Mutter.RemoteDesktop: real input as far as Mutter can tell,
// which resets its idle monitor. The session lives as long as this object's connection.
class MutterInput {
  public:
    explicit MutterInput(const std::string& bus) : bus_(mirt::test::connect_bus(bus)) {
        if (!bus_) return;
        auto reply = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                          "CreateSession", nullptr, "(o)");
        if (!reply) return;
        const char* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        path_ = path;
        g_variant_unref(reply);
        if (auto* started = call(path_, SESSION, "Start", nullptr, nullptr)) {
            g_variant_unref(started);
        } else {
            path_.clear();
        }
    }
    ~MutterInput() {
        if (!path_.empty()) {
            if (auto* stopped = call(path_, SESSION, "Stop", nullptr, nullptr))
                g_variant_unref(stopped);
        }
    }
    bool ready() const { return !path_.empty(); }
    bool move_pointer() {
        GVariant* moved = call(path_, SESSION, "NotifyPointerMotionRelative",
                               g_variant_new("(dd)", 4.0, 3.0), nullptr);
        if (moved) g_variant_unref(moved);
        return moved != nullptr;
    }
    const std::string& failure() const { return failure_; }

  private:
    static constexpr const char* SESSION = "org.gnome.Mutter.RemoteDesktop.Session";
    GVariant* call(const std::string& path, const char* interface, const char* method,
                   GVariant* args, const char* reply_type) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_.get(), "org.gnome.Mutter.RemoteDesktop", path.c_str(), interface, method, args,
            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, &error);
        if (error) {
            failure_ = std::string(method) + ": " + error->message;
            g_error_free(error);
        }
        return reply;
    }
    std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> bus_;
    std::string path_;
    std::string failure_;
};

TEST_F(HeadlessDesktopTest, GnomeGivesIdleTimeOverTheBusAndNoWindowInFront) {
    start(HeadlessDesktop::mutter);
    if (!session) return;
    auto gnome = desktop(Compositor::gnome);
    auto capabilities = gnome->session_capabilities();
    EXPECT_EQ(capabilities.session, "wayland");
    EXPECT_FALSE(capabilities.front_window);
    EXPECT_TRUE(capabilities.idle);
    EXPECT_FALSE(capabilities.input_counts);
    // Mutter's display answers (no "can't be reached"), yet offers neither wlr protocol.
    // Mutter alone, without GNOME Shell and so without our extension.
    EXPECT_EQ(capabilities.reason,
              "The window in front can't be read from GNOME Shell: GNOME Shell is not running on "
              "the session bus. Keyboard and mouse activity can't be read in a Wayland session.");
    EXPECT_EQ(capabilities.gnome_extension, "missing");
    EXPECT_FALSE(gnome->accessibility_trusted(false));
    EXPECT_EQ(gnome->frontmost_application(), std::nullopt);
    EXPECT_EQ(gnome->focused_window(0), std::nullopt);

    // No input since Mutter started: the quiet spell grows.
    ASSERT_TRUE(eventually([&] { return pointer_idle(*gnome) >= 1.5; }, 5s));
    const double quiet = pointer_idle(*gnome);
    EXPECT_LT(quiet, 60.0);
    MutterInput input(session->bus_address());
    ASSERT_TRUE(input.ready()) << input.failure();
    ASSERT_TRUE(input.move_pointer()) << input.failure();
    EXPECT_TRUE(eventually([&] { return pointer_idle(*gnome) < 1.0; }, 5s))
        << "no reset after input";
    EXPECT_GE(gnome->seconds_since_last_event(InputEvent::key_down), 86400.0);

    // Mutter gone: the reading is gone, not frozen, and the page is told idle time is
    // unreadable.
    session->stop();
    EXPECT_TRUE(eventually([&] { return pointer_idle(*gnome) >= 86400.0; }, 10s));
    EXPECT_TRUE(eventually([&] { return !gnome->session_capabilities().idle; }, 5s));
    EXPECT_TRUE(gnome->session_capabilities().reason.value_or("").starts_with(
        "The window in front can't be read from GNOME Shell: GNOME Shell is not running on the "
        "session bus. This compositor doesn't report idle time."))
        << gnome->session_capabilities().reason.value_or("");
}

// ---- KDE -----------------------------------------------------------------------------------

struct Front {
    std::string app_id;
    std::string title;
    std::int32_t pid = 0;
    bool operator==(const Front&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Front& front) {
    return out << front.app_id << " \"" << front.title << "\" pid " << front.pid;
}

std::optional<Front> front_of(WaylandDesktop& wayland) {
    auto application = wayland.frontmost_application();
    if (!application) return std::nullopt;
    auto window = wayland.focused_window(application->pid);
    const std::string title = window ? window->title.value_or("") : "";
    return Front{application->name, title, application->pid};
}

// Whether KWin holds a script by this name; none when it doesn't answer.
std::optional<bool> script_loaded(GDBusConnection* bus, const std::string& plugin) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded",
        g_variant_new("(s)", plugin.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (!reply) return std::nullopt;
    gboolean loaded = FALSE;
    g_variant_get(reply, "(b)", &loaded);
    g_variant_unref(reply);
    return loaded;
}

TEST_F(HeadlessDesktopTest, KdeFrontWindowFollowsActivationAndTitleThroughKWinsScript) {
    start(HeadlessDesktop::kwin);
    if (!session) return;
    auto kde = desktop(Compositor::kde);
    auto capabilities = kde->session_capabilities();
    EXPECT_TRUE(capabilities.front_window) << capabilities.reason.value_or("");
    EXPECT_TRUE(capabilities.idle);
    EXPECT_FALSE(capabilities.input_counts);
    EXPECT_EQ(capabilities.reason,
              "Keyboard and mouse activity can't be read in a Wayland session.");
    EXPECT_TRUE(kde->accessibility_trusted(false));

    // The first window's title changes when the test writes a line to it.
    const auto renames = scratch / "renames";
    ASSERT_EQ(::mkfifo(renames.c_str(), 0600), 0);
    auto first = window("mirt-test-first", "First window", renames);
    const Front first_front{"mirt-test-first", "First window", first.pid()};
    EXPECT_TRUE(eventually([&] { return front_of(*kde) == first_front; }))
        << front_of(*kde).value_or(Front{}) << "\n"
        << session->log();

    auto second = window("mirt-test-second", "Second window");
    const Front second_front{"mirt-test-second", "Second window", second.pid()};
    EXPECT_TRUE(eventually([&] { return front_of(*kde) == second_front; }))
        << front_of(*kde).value_or(Front{});
    auto info = mirt::recording::window::probe_front_window(*kde);
    ASSERT_TRUE(info);
    EXPECT_EQ(
        mirt::support::dump_compact(mirt::recording::window::to_json(*info)),
        R"({"app":"mirt-test-second","title":"Second window","windowId":null,"bounds":null})");

    // The second window closed: KWin activates the first again, then its title changes.
    second.stop();
    EXPECT_TRUE(eventually([&] { return front_of(*kde) == first_front; }))
        << front_of(*kde).value_or(Front{});
    mirt::test::write_text(renames, "Renamed\n");
    EXPECT_TRUE(eventually([&] {
        return front_of(*kde) == Front{"mirt-test-first", "Renamed", first.pid()};
    })) << front_of(*kde).value_or(Front{});

    // KWin gone: nothing is in front. A new KWin on the bus runs our script again.
    session->stop();
    EXPECT_TRUE(eventually([&] { return !kde->frontmost_application(); }));
    auto restarted = session->restart();
    ASSERT_FALSE(restarted) << *restarted;
    auto third = window("mirt-test-third", "Third window");
    EXPECT_TRUE(eventually([&] {
        return front_of(*kde) == Front{"mirt-test-third", "Third window", third.pid()};
    })) << front_of(*kde).value_or(Front{});
}

TEST_F(HeadlessDesktopTest, KdeIdleTimeComesFromKWinAndOurScriptLeavesWithUs) {
    start(HeadlessDesktop::kwin);
    if (!session) return;
    auto kde = desktop(Compositor::kde);
    ASSERT_TRUE(eventually([&] { return pointer_idle(*kde) >= 1.0; }, 5s))
        << "no idle notification";
    const double quiet = pointer_idle(*kde);
    EXPECT_LT(quiet, 60.0);
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(pointer_idle(*kde), quiet) << "an idle reading grows like a counter";
    EXPECT_GE(kde->seconds_since_last_event(InputEvent::key_down), 86400.0);

    // User activity as KWin's screen locker reports it resumes the notifier.
    auto bus = mirt::test::connect_bus(session->bus_address());
    ASSERT_TRUE(bus);
    GError* error = nullptr;
    GVariant* done = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver",
        "SimulateUserActivity", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(done) << error->message;
    g_variant_unref(done);
    EXPECT_TRUE(eventually([&] { return pointer_idle(*kde) < 1.0; }, 5s)) << "no resume";

    // Our script runs in KWin while we do, and leaves with us, its file too.
    const std::string plugin = KWinFront::target().bus_name;
    const auto script = scratch / "run" / (plugin + ".js");
    EXPECT_EQ(script_loaded(bus.get(), plugin), true);
    EXPECT_TRUE(std::filesystem::exists(script));
    kde.reset();
    EXPECT_EQ(script_loaded(bus.get(), plugin), false);
    EXPECT_FALSE(std::filesystem::exists(script));
}

// ---- GNOME Shell with our extension --------------------------------------------------------

// Calls GNOME Shell's extensions interface; false when it fails or answers false.
bool shell_extensions(const std::string& bus_address, const char* method) {
    auto bus = mirt::test::connect_bus(bus_address);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", method,
        g_variant_new("(s)", GNOME_EXTENSION_UUID), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (!reply) return false;
    gboolean done = FALSE;
    g_variant_get(reply, "(b)", &done);
    g_variant_unref(reply);
    return done;
}

TEST_F(HeadlessDesktopTest, GnomeFrontWindowComesThroughOurShellExtension) {
    if (!mirt::test::headless_desktop_available(HeadlessDesktop::gnome_shell)) {
        GTEST_SKIP() << "gnome-shell is not installed";
    }
    auto started = DesktopSession::start(HeadlessDesktop::gnome_shell,
                                         {.install_extensions = {MIRT_GNOME_EXTENSION_LEGACY},
                                          .enable_extensions = {GNOME_EXTENSION_UUID}});
    ASSERT_TRUE(started) << started.error();
    session = std::move(*started);
    std::atomic<int> changes = 0;  // outlives the desktop, whose thread counts
    auto gnome = desktop(Compositor::gnome);
    gnome->set_capabilities_listener([&] { ++changes; });

    // The extension reports at once, with nothing in front, and the capability turns true.
    ASSERT_TRUE(eventually([&] { return gnome->session_capabilities().front_window; }))
        << gnome->session_capabilities().reason.value_or("") << "\n"
        << session->log();
    EXPECT_EQ(gnome->session_capabilities().gnome_extension, "on");
    // Idle time is whatever Mutter's monitor last answered: on a loaded machine its first
    // answer may come after the extension's report.
    EXPECT_TRUE(eventually([&] {
        return gnome->session_capabilities().reason ==
               "Keyboard and mouse activity can't be read in a Wayland session.";
    })) << gnome->session_capabilities().reason.value_or("");

    const auto renames = scratch / "renames";
    ASSERT_EQ(::mkfifo(renames.c_str(), 0600), 0);
    auto first = window("mirt-test-first", "First window", renames);
    const Front first_front{"mirt-test-first", "First window", first.pid()};
    EXPECT_TRUE(eventually([&] { return front_of(*gnome) == first_front; }))
        << front_of(*gnome).value_or(Front{}) << "\n"
        << session->log();
    auto second = window("mirt-test-second", "Second window");
    EXPECT_TRUE(eventually([&] {
        return front_of(*gnome) == Front{"mirt-test-second", "Second window", second.pid()};
    })) << front_of(*gnome).value_or(Front{});
    second.stop();
    EXPECT_TRUE(eventually([&] { return front_of(*gnome) == first_front; }))
        << front_of(*gnome).value_or(Front{});
    mirt::test::write_text(renames, "Renamed\n");
    const Front renamed{"mirt-test-first", "Renamed", first.pid()};
    EXPECT_TRUE(eventually([&] { return front_of(*gnome) == renamed; }))
        << front_of(*gnome).value_or(Front{});

    // Anyone else on the bus is refused, and the reading stays.
    auto other = mirt::test::connect_bus(session->bus_address());
    ASSERT_TRUE(other);
    const auto target = FrontReceiver::target();
    GError* error = nullptr;
    GVariant* forged = g_dbus_connection_call_sync(
        other.get(), target.bus_name.c_str(), target.object_path.c_str(), target.interface.c_str(),
        WINDOW_ACTIVATED, g_variant_new("(sss)", "forged", "Forged", "1"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    EXPECT_EQ(forged, nullptr);
    ASSERT_TRUE(error);
    EXPECT_TRUE(g_dbus_error_is_remote_error(error));
    gchar* remote = g_dbus_error_get_remote_error(error);
    EXPECT_STREQ(remote, "org.freedesktop.DBus.Error.AccessDenied");
    g_free(remote);
    g_error_free(error);
    EXPECT_EQ(front_of(*gnome), renamed);

    // Turned off in the Shell: nothing is read, and the page is offered to turn it on again.
    ASSERT_TRUE(shell_extensions(session->bus_address(), "DisableExtension"));
    // Each turn is announced to the page.
    EXPECT_TRUE(eventually([&] {
        auto now = gnome->session_capabilities();
        return !now.front_window && now.gnome_extension == "off" && !front_of(*gnome);
    })) << gnome->session_capabilities().reason.value_or("");
    const int off = changes.load();
    EXPECT_GE(off, 1);
    auto enabled = gnome->enable_window_tracking();
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_TRUE(eventually([&] { return front_of(*gnome) == renamed; }))
        << front_of(*gnome).value_or(Front{});
    EXPECT_TRUE(eventually([&] { return changes.load() > off; }));

    // GNOME Shell gone (its windows with it): nothing is in front. A new Shell runs the
    // extension again.
    session->stop();
    EXPECT_TRUE(eventually([&] {
        return !gnome->frontmost_application() && !gnome->session_capabilities().front_window;
    }));
    auto restarted = session->restart();
    ASSERT_FALSE(restarted) << *restarted;
    auto third = window("mirt-test-third", "Third window");
    EXPECT_TRUE(eventually([&] {
        return front_of(*gnome) == Front{"mirt-test-third", "Third window", third.pid()};
    })) << front_of(*gnome).value_or(Front{})
        << "\n"
        << session->log();
    EXPECT_TRUE(gnome->session_capabilities().front_window);
}

// ---- Both, from the session's environment --------------------------------------------------

// As Mirt starts in these sessions: the desktop chosen from the environment the session hands
// its programs, the script written to the user's runtime directory, where KWin reads it.
TEST_F(HeadlessDesktopTest, TheSessionsEnvironmentLeadsToTheCompositorsSources) {
    struct Case {
        HeadlessDesktop which;
        const char* current_desktop;
        bool front_window;
    };
    for (const Case& c : {Case{HeadlessDesktop::kwin, "KDE", true},
                          Case{HeadlessDesktop::mutter, "GNOME", false}}) {
        SCOPED_TRACE(c.current_desktop);
        start(c.which);
        if (!session) return;
        mirt::test::ScopedEnv runtime("XDG_RUNTIME_DIR", session->runtime_dir().string());
        mirt::test::ScopedEnv display("WAYLAND_DISPLAY", session->display());
        mirt::test::ScopedEnv desktop_name("XDG_CURRENT_DESKTOP", c.current_desktop);
        mirt::test::ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", session->bus_address());
        mirt::test::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", mirt::test::NO_SYSTEM_BUS);
        std::unique_ptr<Desktop> chosen;
        {
            EffectiveUser as_user;
            chosen = make_desktop();
        }
        auto capabilities = chosen->session_capabilities();
        EXPECT_EQ(capabilities.session, "wayland");
        EXPECT_EQ(capabilities.front_window, c.front_window) << capabilities.reason.value_or("");
        EXPECT_TRUE(capabilities.idle) << capabilities.reason.value_or("");
        chosen.reset();
        session.reset();
    }
}

}  // namespace
}  // namespace platform::wayland
