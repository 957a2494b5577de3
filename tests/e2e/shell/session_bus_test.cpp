// The shell's session bus: the one the session's address names, on a private bus daemon.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "e2e/xvfb_harness.hpp"
#include "platform/linux/shell/core.hpp"
#include "platform/linux/shell/window.hpp"
#include "support/test_env.hpp"

namespace mirt::e2e {
namespace {

using mirt::test::ScopedEnv;

// Whether the bus at `address` knows a connection by `unique_name`.
bool bus_knows(const std::string& address, const char* unique_name) {
    GError* error = nullptr;
    GDBusConnection* observer = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(observer, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    if (!observer) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        observer, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", unique_name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean known = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &known);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(observer, nullptr, nullptr);
    g_object_unref(observer);
    return known != FALSE;
}

TEST(ShellSessionBus, IsTheSessionsOwnBusNeverAnAutolaunchedOneAndNoneWhenDisabled) {
    auto bus = mirt::test::PrivateBus::start();
    ASSERT_TRUE(bus) << bus.error();
    ScopedEnv runtime("XDG_RUNTIME_DIR", (*bus)->socket().parent_path().string());
    {
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "autolaunch:");
        platform::gtk::settle_session_bus_address();
        platform::gtk::Core core;
        GDBusConnection* connection = core.session_bus();
        ASSERT_NE(connection, nullptr);
        EXPECT_TRUE(bus_knows((*bus)->address(), g_dbus_connection_get_unique_name(connection)));
    }
    {
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        platform::gtk::settle_session_bus_address();
        platform::gtk::Core core;
        EXPECT_EQ(core.session_bus(), nullptr);
        EXPECT_STREQ(::getenv("NO_AT_BRIDGE"), "1");
    }
    (*bus)->stop();
}

}  // namespace
}  // namespace mirt::e2e
