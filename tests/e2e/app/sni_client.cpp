#include "e2e/app/sni_client.hpp"

namespace mirt::e2e {
namespace {

std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

std::expected<std::unique_ptr<SniHost>, std::string> SniHost::connect(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) return std::unexpected("connect to the bus: " + take_error(error));
    return std::unique_ptr<SniHost>(new SniHost(bus));
}

SniHost::~SniHost() {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

std::expected<GVariant*, std::string> SniHost::call(const std::string& service,
                                                    const std::string& path,
                                                    const std::string& interface,
                                                    const std::string& method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, service.c_str(), path.c_str(), interface.c_str(), method.c_str(), args, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    if (!reply) return std::unexpected(method + ": " + take_error(error));
    return reply;
}

std::expected<std::vector<std::string>, std::string> SniHost::registered_items() {
    auto reply = call(
        "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
    if (!reply) return std::unexpected(reply.error());
    GVariant* boxed = nullptr;
    g_variant_get(*reply, "(v)", &boxed);
    std::vector<std::string> items;
    GVariantIter iter;
    g_variant_iter_init(&iter, boxed);
    const gchar* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item)) items.emplace_back(item);
    g_variant_unref(boxed);
    g_variant_unref(*reply);
    return items;
}

std::expected<std::string, std::string> SniHost::item_property(const std::string& service,
                                                               const std::string& interface,
                                                               const std::string& name) {
    auto reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", interface.c_str(), name.c_str()));
    if (!reply) return std::unexpected(reply.error());
    GVariant* boxed = nullptr;
    g_variant_get(*reply, "(v)", &boxed);
    gchar* text = g_variant_print(boxed, FALSE);
    std::string out = text;
    g_free(text);
    g_variant_unref(boxed);
    g_variant_unref(*reply);
    return out;
}

std::expected<void, std::string> SniHost::activate(const std::string& service) {
    auto reply = call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                      g_variant_new("(ii)", 0, 0));
    if (!reply) return std::unexpected(reply.error());
    g_variant_unref(*reply);
    return {};
}

std::expected<std::vector<SniMenuEntry>, std::string> SniHost::menu(const std::string& service) {
    auto path = item_property(service, "org.kde.StatusNotifierItem", "Menu");
    if (!path) return std::unexpected(path.error());
    // "objectpath '/MenuBar'" -> /MenuBar
    std::string object = path->substr(path->find('\'') + 1);
    object.pop_back();
    const gchar* none[] = {nullptr};
    auto reply = call(service, object, "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii^as)", 0, 1, none));
    if (!reply) return std::unexpected(reply.error());
    guint revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(*reply, "(u@(ia{sv}av))", &revision, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    std::vector<SniMenuEntry> entries;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        SniMenuEntry entry;
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
        const gchar* label = nullptr;
        if (g_variant_lookup(props, "label", "&s", &label)) entry.label = label;
        entries.push_back(entry);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(*reply);
    return entries;
}

std::expected<void, std::string> SniHost::click(const std::string& service, int id) {
    auto reply = call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (!reply) return std::unexpected(reply.error());
    g_variant_unref(*reply);
    return {};
}

}  // namespace mirt::e2e
