#include "platform/linux/desktop/bus.hpp"

namespace platform::dbus {

std::unique_ptr<GDBusConnection, ObjectUnref> connect(const std::string& address,
                                                      GCancellable* cancellable) {
    GError* raw_error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &raw_error);
    ErrorPtr error(raw_error);
    return std::unique_ptr<GDBusConnection, ObjectUnref>(connection);
}

VariantPtr call(GDBusConnection* connection, const char* name, const char* path,
                const char* interface, const char* method, GVariant* args, const char* reply_type,
                int timeout_ms, GCancellable* cancellable) {
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, name, path, interface, method, args, G_VARIANT_TYPE(reply_type),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, cancellable, &raw_error);
    ErrorPtr error(raw_error);
    return VariantPtr(reply);
}

VariantPtr Bus::call(const char* name, const char* path, const char* interface, const char* method,
                     GVariant* args, const char* reply_type, int timeout_ms) {
    if (!connect()) {
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    auto reply = dbus::call(connection_, name, path, interface, method, args, reply_type,
                            timeout_ms, cancellable_);
    if (g_dbus_connection_is_closed(connection_)) reset();
    return reply;
}

bool Bus::connect() {
    if (connection_) return true;
    if (!address_) return false;
    connection_ = dbus::connect(*address_, cancellable_).release();
    return connection_ != nullptr;
}

void Bus::reset() {
    if (!connection_) return;
    g_dbus_connection_close(connection_, nullptr, nullptr, nullptr);
    g_object_unref(connection_);
    connection_ = nullptr;
}

}  // namespace platform::dbus
