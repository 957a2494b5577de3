// The Wayland desktop against the real KDE and GNOME compositors, headless: kwin_wayland with
// foot windows, and mutter with input sent through its remote desktop interface. Both are
// reached over their own private session bus.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include "e2e/desktop_session_harness.hpp"
#include "e2e/fake_bus_service.hpp"
#include "mirt/native/window/native.hpp"
#include "platform/linux/desktop/wayland/wayland_desktop.hpp"

namespace platform::wayland {
namespace {

using mirt::test::ChildProcess;
using mirt::test::DesktopSession;
using mirt::test::eventually;
using mirt::test::HeadlessDesktop;
using namespace std::chrono_literals;

x11::SessionLock::Options no_lock_buses() {
    return {.session_bus = "unix:path=/nonexistent/mirt-session-bus",
            .system_bus = "unix:path=/nonexistent/mirt-system-bus"};
}

class HeadlessDesktopTest : public ::testing::Test {
  protected:
    void start(HeadlessDesktop which) {
        if (!mirt::test::headless_desktop_available(which)) {
            GTEST_SKIP() << (which == HeadlessDesktop::kwin ? "kwin_wayland or foot"
                                                            : "mutter")
                         << " is not installed";
        }
        auto started = DesktopSession::start(which);
        ASSERT_TRUE(started) << started.error();
        session = std::move(*started);
    }
    std::unique_ptr<WaylandDesktop> desktop(Compositor compositor) const {
        Session wayland{SessionKind::wayland, compositor, session->socket_path()};
        BusOptions buses{.session_bus = session->bus_address(), .script_folder = scratch / "run"};
        return std::make_unique<WaylandDesktop>(
            WaylandDesktop::Options(wayland, no_lock_buses(), buses));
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
            if (auto* stopped = call(path_, SESSION, "Stop", nullptr, nullptr)) g_variant_unref(stopped);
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
    EXPECT_EQ(capabilities.reason,
              "GNOME tells other programs which window is in front only through a Shell "
              "extension. Keyboard and mouse activity can't be read in a Wayland session.");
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
    EXPECT_TRUE(eventually([&] { return pointer_idle(*gnome) < 1.0; }, 5s)) << "no reset after input";
    EXPECT_GE(gnome->seconds_since_last_event(InputEvent::key_down), 86400.0);

    // Mutter gone: the reading is gone, not frozen.
    session->stop();
    EXPECT_TRUE(eventually([&] { return pointer_idle(*gnome) >= 86400.0; }, 10s));
}

}  // namespace
}  // namespace platform::wayland
