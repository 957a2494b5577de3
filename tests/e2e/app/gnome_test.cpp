// The whole application in a GNOME session: a headless GNOME Shell (Debian 12's 43) as the
// unprivileged user, with our Shell extension and Debian's AppIndicator extension turned on.
// The tray item registers with the watcher the AppIndicator extension provides, and its
// activation opens the window; the window in front comes through our extension, and recording
// posts it to the engine by the app id and title of a real window.

#include <filesystem>

#include "e2e/app/mirt_fixture.hpp"
#include "e2e/app/sni_client.hpp"
#include "e2e/desktop_session_harness.hpp"

namespace mirt::e2e {
namespace {

constexpr const char* APPINDICATOR = "ubuntu-appindicators@ubuntu.com";
constexpr const char* FRONT = "mirt-e2e-gnome-front";

class GnomeAppTest : public MirtTest {
  protected:
    void SetUp() override {
        if (!test::headless_desktop_available(test::HeadlessDesktop::gnome_shell)) {
            GTEST_SKIP() << "gnome-shell is not installed";
        }
        if (!std::filesystem::exists(std::filesystem::path("/usr/share/gnome-shell/extensions") /
                                     APPINDICATOR)) {
            GTEST_SKIP() << "gnome-shell-extension-appindicator is not installed";
        }
        MirtTest::SetUp();
    }
    // GNOME Shell as the session, with our extension and the AppIndicator one on; with
    // `wait_started` off, it returns while the Shell is still starting up.
    void start_gnome(bool wait_started) {
        // The Shell's AppIndicator extension is the session's watcher.
        stop_watcher();
        auto started = test::DesktopSession::start(
            test::HeadlessDesktop::gnome_shell,
            {.install_extensions = {MIRT_GNOME_EXTENSION_LEGACY},
             .enable_extensions = {MIRT_GNOME_EXTENSION_UUID, APPINDICATOR},
             .wait_started = wait_started});
        ASSERT_TRUE(started) << started.error();
        session = std::move(*started);
        extra_env = {{"WAYLAND_DISPLAY", session->display()},
                     {"XDG_RUNTIME_DIR", session->runtime_dir().string()},
                     {"DBUS_SESSION_BUS_ADDRESS", session->bus_address()},
                     {"XDG_CURRENT_DESKTOP", "GNOME"},
                     {"GDK_BACKEND", "wayland"},
                     {"DISPLAY", std::nullopt},
                     {"MIRT_WINDOW_PERIOD_MS", "500"}};
    }
    // The item's bus name once the Shell's watcher holds exactly one item.
    std::string registered_item(SniHost& host) {
        std::string service;
        EXPECT_TRUE(eventually([&] {
            auto items = host.registered_items();
            if (!items || items->size() != 1) return false;
            service = items->front().substr(0, items->front().find('/'));
            return true;
        })) << log_text("mirt")
            << session->log();
        return service;
    }
    void TearDown() override {
        MirtTest::TearDown();
        session.reset();
    }

    std::string unique_owner(GDBusConnection* bus, const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return "";
        const char* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        std::string unique = owner;
        g_variant_unref(reply);
        return unique;
    }

    bool page_visible() {
        auto state = web->execute("return document.visibilityState;");
        return state && *state == "visible";
    }

    std::unique_ptr<test::DesktopSession> session;
};

TEST_F(GnomeAppTest, TrayInTheShellsWatcherAndTheWindowInFrontThroughOurExtension) {
    ASSERT_NO_FATAL_FAILURE(start_gnome(true));
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    EXPECT_NE(log_text("mirt").find("desktop session: wayland (GNOME)"), std::string::npos)
        << log_text("mirt");

    // The item registers with the watcher GNOME Shell runs for the AppIndicator extension.
    auto host = SniHost::connect(session->bus_address());
    ASSERT_TRUE(host) << host.error();
    std::string service = registered_item(**host);
    ASSERT_FALSE(service.empty());
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        session->bus_address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(bus) << error->message;
    EXPECT_EQ(unique_owner(bus, "org.kde.StatusNotifierWatcher"),
              unique_owner(bus, "org.gnome.Shell"));
    g_object_unref(bus);

    EXPECT_FALSE(page_visible());
    ASSERT_TRUE((*host)->activate(service));
    EXPECT_TRUE(eventually([&] { return page_visible(); })) << "Activate opens the window";

    // Our extension reports: the page says nothing is missing but input counts.
    EXPECT_TRUE(eventually([&] {
        auto capabilities = invoke("get_session_capabilities");
        return capabilities["value"]["frontWindow"] == true &&
               capabilities["value"]["gnomeExtension"] == "on";
    })) << invoke("get_session_capabilities").dump();

    // Recording on, another window in front: it is posted by its app id and title.
    ASSERT_TRUE(web->execute("document.getElementById('tracking').click();"));
    auto front = session->launch({MIRT_TEST_WINDOW, FRONT, "GNOME front"});
    ASSERT_TRUE(front) << front.error();
    bool recorded = eventually(
        [&] {
            Json now = activity();
            return now.is_object() && std::ranges::any_of(now["windows"], [](const Json& w) {
                       return w["app"] == FRONT && w["windowTitle"] == "GNOME front";
                   });
        },
        45s);
    EXPECT_TRUE(recorded) << activity().dump() << log_text("mirt");
    front->stop();
}

// At login Mirt starts beside GNOME Shell: the item it registers while the Shell still starts
// up is held by the AppIndicator extension's watcher, and the window stays in the tray past the
// 5 s after which a tray shown nowhere opens it.
TEST_F(GnomeAppTest, AnItemRegisteredWhileTheShellStartsStaysInTheTray) {
    ASSERT_NO_FATAL_FAILURE(start_gnome(false));
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    auto started = session->wait_started();
    ASSERT_FALSE(started) << *started;
    auto host = SniHost::connect(session->bus_address());
    ASSERT_TRUE(host) << host.error();
    std::string service = registered_item(**host);
    ASSERT_FALSE(service.empty());
    std::this_thread::sleep_for(6s);
    EXPECT_FALSE(page_visible()) << log_text("mirt");
    EXPECT_EQ(registered_item(**host), service);
    ASSERT_TRUE((*host)->activate(service));
    EXPECT_TRUE(eventually([&] { return page_visible(); })) << "Activate opens the window";
}

}  // namespace
}  // namespace mirt::e2e
