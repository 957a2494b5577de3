// The session's lock state over real D-Bus: private bus daemons with stand-in services for the
// screen saver (session bus) and logind (system bus).

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "e2e/xvfb_harness.hpp"
#include "platform/linux/desktop/session_lock.hpp"
#include "support/test_env.hpp"

namespace platform::x11 {
namespace {

using mirt::test::eventually;
using mirt::test::ScopedEnv;
using mirt::test::TempDir;
using namespace std::chrono_literals;

// A private bus that must start for the test to mean anything.
class PrivateBus {
  public:
    PrivateBus() {
        auto bus = mirt::test::PrivateBus::start();
        EXPECT_TRUE(bus) << (bus ? "" : bus.error());
        if (bus) bus_ = std::move(*bus);
    }
    std::filesystem::path socket() const { return bus_ ? bus_->socket() : "/nonexistent/bus"; }
    std::string address() const { return "unix:path=" + socket().string(); }
    void stop() {
        if (bus_) bus_->stop();
    }

  private:
    std::unique_ptr<mirt::test::PrivateBus> bus_;
};

// One boolean served on a bus, either as the screen saver's GetActive or as a logind session's
// LockedHint property, from a thread running its own main loop. A change is signalled as the
// real services do (ActiveChanged, PropertiesChanged); the questions asked are counted.
class StandIn {
  public:
    enum class Kind { screensaver, logind };
    StandIn(Kind kind, std::string address, bool value)
        : kind_(kind), address_(std::move(address)), value_(value) {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(ready_.wait_for(lock, 10s, [this] { return state_ != State::starting; }));
        EXPECT_EQ(state_, State::serving);
    }
    ~StandIn() {
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return state_ != State::starting; });
            if (loop_) g_main_loop_quit(loop_);
        }
        thread_.join();
    }
    void set(bool value) {
        value_ = value;
        std::lock_guard lock(mutex_);
        if (!connection_) return;
        if (kind_ == Kind::screensaver) {
            g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/ScreenSaver",
                                          "org.freedesktop.ScreenSaver", "ActiveChanged",
                                          g_variant_new("(b)", value), nullptr);
            return;
        }
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(value));
        g_dbus_connection_emit_signal(
            connection_, nullptr, "/org/freedesktop/login1/session/auto",
            "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr),
            nullptr);
    }
    // How many times the service was asked for its value.
    int asked() const { return asked_; }

  private:
    enum class State { starting, serving, failed };
    static constexpr const char* SCREENSAVER_XML =
        "<node><interface name='org.freedesktop.ScreenSaver'>"
        "<method name='GetActive'><arg type='b' direction='out'/></method>"
        "</interface></node>";
    static constexpr const char* LOGIND_XML =
        "<node><interface name='org.freedesktop.login1.Session'>"
        "<property name='LockedHint' type='b' access='read'/>"
        "</interface></node>";

    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
        ++static_cast<StandIn*>(self)->asked_;
        bool value = static_cast<StandIn*>(self)->value_;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", value));
    }
    static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GError**, gpointer self) {
        ++static_cast<StandIn*>(self)->asked_;
        return g_variant_new_boolean(static_cast<StandIn*>(self)->value_);
    }

    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        const bool screensaver = kind_ == Kind::screensaver;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node =
            g_dbus_node_info_new_for_xml(screensaver ? SCREENSAVER_XML : LOGIND_XML, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
        guint registration = 0;
        bool named = false;
        if (connection && node) {
            registration = g_dbus_connection_register_object(
                connection,
                screensaver ? "/org/freedesktop/ScreenSaver"
                            : "/org/freedesktop/login1/session/auto",
                node->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName",
                g_variant_new(
                    "(su)", screensaver ? "org.freedesktop.ScreenSaver" : "org.freedesktop.login1",
                    0u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) {
                named = true;
                g_variant_unref(reply);
            }
        }
        {
            std::lock_guard lock(mutex_);
            loop_ = loop;
            connection_ = connection;
            state_ = registration && named ? State::serving : State::failed;
        }
        ready_.notify_all();
        if (state_ == State::serving) g_main_loop_run(loop);
        {
            std::lock_guard lock(mutex_);
            connection_ = nullptr;
        }
        if (registration) g_dbus_connection_unregister_object(connection, registration);
        if (node) g_dbus_node_info_unref(node);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        {
            std::lock_guard lock(mutex_);
            loop_ = nullptr;
        }
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    const Kind kind_;
    const std::string address_;
    std::atomic<bool> value_;
    std::atomic<int> asked_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    State state_ = State::starting;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
};

SessionLock::Options fast(std::optional<std::string> session, std::optional<std::string> system) {
    return {.session_bus = std::move(session),
            .system_bus = std::move(system),
            .call_timeout = 90ms,
            .reconnect_after = 50ms,
            .first_wait = 2s};
}

TEST(X11SessionLock, EitherServiceSayingLockedCounts) {
    PrivateBus session_bus, system_bus;
    struct Case {
        std::optional<bool> screensaver, logind;
        bool locked;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false},  // buses up, nobody answers
        {false, std::nullopt, false},
        {true, std::nullopt, true},
        {std::nullopt, false, false},
        {std::nullopt, true, true},
        {false, false, false},
        {false, true, true},
        {true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "screensaver " << c.screensaver.value_or(-1)
                                        << " logind " << c.logind.value_or(-1));
        std::optional<StandIn> saver, logind;
        if (c.screensaver)
            saver.emplace(StandIn::Kind::screensaver, session_bus.address(), *c.screensaver);
        if (c.logind) logind.emplace(StandIn::Kind::logind, system_bus.address(), *c.logind);
        SessionLock lock(fast(session_bus.address(), system_bus.address()));
        EXPECT_EQ(lock.locked(), c.locked);
    }
}

TEST(X11SessionLock, FollowsChangesAndSurvivesTheBusGoingAway) {
    PrivateBus session_bus;
    StandIn saver(StandIn::Kind::screensaver, session_bus.address(), false);
    SessionLock lock(fast(session_bus.address(), std::nullopt));
    EXPECT_FALSE(lock.locked());
    saver.set(true);
    EXPECT_TRUE(eventually([&] { return lock.locked(); }));
    saver.set(false);
    EXPECT_TRUE(eventually([&] { return !lock.locked(); }));
    saver.set(true);
    EXPECT_TRUE(eventually([&] { return lock.locked(); }));
    session_bus.stop();
    EXPECT_TRUE(eventually([&] { return !lock.locked(); }));
}

TEST(X11SessionLock, ChangesAreHeardWithoutAsking) {
    PrivateBus session_bus, system_bus;
    for (auto kind : {StandIn::Kind::screensaver, StandIn::Kind::logind}) {
        const bool saver = kind == StandIn::Kind::screensaver;
        SCOPED_TRACE(saver ? "screen saver" : "logind");
        StandIn service(kind, saver ? session_bus.address() : system_bus.address(), false);
        SessionLock lock(fast(saver ? std::optional(session_bus.address()) : std::nullopt,
                              saver ? std::nullopt : std::optional(system_bus.address())));
        EXPECT_FALSE(lock.locked());
        EXPECT_EQ(service.asked(), 1);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(service.asked(), 1) << "nothing changed, yet the service was asked again";
        service.set(true);
        EXPECT_TRUE(eventually([&] { return lock.locked(); }, 1s));
        // The screen saver's signal carries the state; logind's names the property, and the
        // reader asks for its own session's.
        EXPECT_EQ(service.asked(), saver ? 1 : 2);
        service.set(false);
        EXPECT_TRUE(eventually([&] { return !lock.locked(); }, 1s));
    }
}

TEST(X11SessionLock, AServiceStartingLaterIsHeard) {
    PrivateBus session_bus;
    SessionLock lock(fast(session_bus.address(), std::nullopt));
    EXPECT_FALSE(lock.locked());
    StandIn saver(StandIn::Kind::screensaver, session_bus.address(), true);
    EXPECT_TRUE(eventually([&] { return lock.locked(); }, 1s));
}

TEST(X11SessionLock, NoBusMeansUnlocked) {
    SessionLock none(fast(std::nullopt, std::nullopt));
    EXPECT_FALSE(none.locked());
    SessionLock unreachable(fast("unix:path=/nonexistent/bus", "unix:path=/nonexistent/system"));
    EXPECT_FALSE(unreachable.locked());
}

TEST(X11SessionLock, BusesComeFromTheEnvironmentButNeverFromAutolaunch) {
    PrivateBus bus;  // its socket stands for $XDG_RUNTIME_DIR/bus
    const std::string runtime = bus.socket().parent_path().string();
    {
        ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "autolaunch:");
        ScopedEnv dir("XDG_RUNTIME_DIR", runtime);
        ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", std::nullopt);
        auto options = SessionLock::from_environment();
        EXPECT_EQ(options.session_bus, "unix:path=" + runtime + "/bus");
        EXPECT_EQ(options.system_bus, "unix:path=/run/dbus/system_bus_socket");
    }
    {
        ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x/session");
        ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/x/system");
        auto options = SessionLock::from_environment();
        EXPECT_EQ(options.session_bus, "unix:path=/x/session");
        EXPECT_EQ(options.system_bus, "unix:path=/x/system");
    }
    {
        TempDir empty;
        ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        ScopedEnv dir("XDG_RUNTIME_DIR", empty.path().string());
        EXPECT_EQ(SessionLock::from_environment().session_bus, std::nullopt);
    }
}

}  // namespace
}  // namespace platform::x11
