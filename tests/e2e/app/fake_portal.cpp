#include "e2e/app/fake_portal.hpp"

#include <cstring>
#include <future>

namespace mirt::e2e {
namespace {

constexpr const char* PATH = "/org/freedesktop/portal/desktop";
constexpr const char* XML = R"XML(<node><interface name='org.freedesktop.portal.Settings'>
  <method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/></method>
  <signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>
</interface></node>)XML";

}  // namespace

std::expected<std::unique_ptr<FakePortal>, std::string> FakePortal::start(const std::string& bus,
                                                                          std::uint32_t scheme) {
    std::unique_ptr<FakePortal> portal(new FakePortal());
    portal->scheme_ = scheme;
    portal->context_ = g_main_context_new();
    portal->loop_ = g_main_loop_new(portal->context_, FALSE);
    std::promise<std::string> ready;
    auto started = ready.get_future();
    FakePortal* self = portal.get();
    portal->thread_ = std::thread([self, bus, &ready] {
        g_main_context_push_thread_default(self->context_);
        GError* error = nullptr;
        self->bus_ = g_dbus_connection_new_for_address_sync(
            bus.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        std::string failure;
        if (self->bus_) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(XML, nullptr);
            static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
            self->object_ = g_dbus_connection_register_object(self->bus_, PATH, node->interfaces[0],
                                                              &vtable, self, nullptr, &error);
            g_dbus_node_info_unref(node);
            GVariant* owned = g_dbus_connection_call_sync(
                self->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (owned) g_variant_unref(owned);
        }
        if (error) {
            failure = error->message;
            g_error_free(error);
        }
        ready.set_value(failure);
        g_main_loop_run(self->loop_);
        g_main_context_pop_thread_default(self->context_);
    });
    auto failure = started.get();
    if (!failure.empty()) return std::unexpected("fake portal: " + failure);
    return portal;
}

FakePortal::~FakePortal() {
    g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    if (bus_) {
        if (object_) g_dbus_connection_unregister_object(bus_, object_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void FakePortal::set_scheme(std::uint32_t scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(bus_, nullptr, PATH, "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void FakePortal::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                           gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get(args, "(&s&s)", &ns, &key);
    if (std::strcmp(method, "Read") != 0 || std::strcmp(ns, "org.freedesktop.appearance") != 0 ||
        std::strcmp(key, "color-scheme") != 0) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return;
    }
    // Read answers the value wrapped in one variant more than SettingChanged carries it.
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->scheme_.load()))));
}

}  // namespace mirt::e2e
