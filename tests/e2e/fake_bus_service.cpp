#include "e2e/fake_bus_service.hpp"

#include <future>

namespace mirt::test {
namespace {

void close_and_unref(GDBusConnection* connection) {
    if (!connection) return;
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

std::string take_message(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

}  // namespace

std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> connect_bus(const std::string& bus) {
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    return {connection, close_and_unref};
}

std::expected<std::unique_ptr<FakeBusService>, std::string> FakeBusService::start(
    const std::string& bus, const std::string& name, std::vector<Object> objects, Handler handler) {
    std::unique_ptr<FakeBusService> service(new FakeBusService());
    service->handler_ = std::move(handler);
    service->context_ = g_main_context_new();
    std::promise<std::string> ready;
    auto started = ready.get_future();
    FakeBusService* self = service.get();
    service->thread_ = std::thread([self, bus, name, objects = std::move(objects), &ready] {
        g_main_context_push_thread_default(self->context_);
        self->bus_ = connect_bus(bus).release();
        std::string failure = self->bus_ ? "" : "can't connect to " + bus;
        static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
        for (const auto& object : objects) {
            if (!failure.empty()) break;
            GError* error = nullptr;
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(object.xml.c_str(), &error);
            if (!node) {
                failure = take_message(error);
                break;
            }
            guint id = g_dbus_connection_register_object(self->bus_, object.path.c_str(),
                                                         node->interfaces[0], &vtable, self,
                                                         nullptr, &error);
            g_dbus_node_info_unref(node);
            if (!id) failure = take_message(error);
            self->objects_.push_back(id);
        }
        if (failure.empty()) {
            GError* error = nullptr;
            GVariant* owned = g_dbus_connection_call_sync(
                self->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (owned)
                g_variant_unref(owned);
            else
                failure = take_message(error);
        }
        ready.set_value(failure);
        while (!self->stopping_.load()) g_main_context_iteration(self->context_, TRUE);
        g_main_context_pop_thread_default(self->context_);
    });
    auto failure = started.get();
    if (!failure.empty()) return std::unexpected("fake " + name + ": " + failure);
    return service;
}

FakeBusService::~FakeBusService() {
    stopping_.store(true);
    g_main_context_wakeup(context_);
    if (thread_.joinable()) thread_.join();
    if (bus_) {
        for (guint id : objects_) {
            if (id) g_dbus_connection_unregister_object(bus_, id);
        }
        close_and_unref(bus_);
    }
    g_main_context_unref(context_);
}

void FakeBusService::on_method(GDBusConnection* connection, const gchar*, const gchar* path,
                               const gchar*, const gchar* method, GVariant* args,
                               GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeBusService*>(data);
    auto reply = self->handler_(connection, path, method, args);
    if (reply) {
        g_dbus_method_invocation_return_value(invocation, *reply);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   reply.error().c_str());
    }
}

}  // namespace mirt::test
