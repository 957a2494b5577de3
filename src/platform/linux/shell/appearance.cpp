#include "platform/linux/shell/appearance.hpp"

#include <gtk/gtk.h>

#include <cstring>

#include "support/log.hpp"

namespace platform::gtk {
namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS = "org.freedesktop.portal.Settings";
constexpr const char* NAMESPACE = "org.freedesktop.appearance";
constexpr const char* KEY = "color-scheme";

// Read wraps the value in one variant more than ReadOne and SettingChanged do.
std::optional<std::uint32_t> scheme_of(GVariant* value) {
    GVariant* v = g_variant_ref(value);
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<std::uint32_t> scheme;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(v);
    g_variant_unref(v);
    return scheme;
}

}  // namespace

Appearance::Appearance(GDBusConnection* bus)
    : bus_(retain(bus)), cancellable_(adopt(g_cancellable_new())) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    gtk_prefers_dark_ = dark;
    if (!bus_) return;
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), PORTAL, SETTINGS, "SettingChanged", PORTAL_PATH, NAMESPACE,
        G_DBUS_SIGNAL_FLAGS_NONE, on_changed, this, nullptr);
    g_dbus_connection_call(bus_.get(), PORTAL, PORTAL_PATH, SETTINGS, "Read",
                           g_variant_new("(ss)", NAMESPACE, KEY), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_.get(), on_read, this);
}

Appearance::~Appearance() {
    g_cancellable_cancel(cancellable_.get());
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void Appearance::apply(std::uint32_t scheme) {
    gboolean dark = scheme == 1 ? TRUE : scheme == 2 ? FALSE : gtk_prefers_dark_;
    // WebKit derives the pages' prefers-color-scheme from this setting and follows its changes.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void Appearance::on_read(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    GErrorPtr error(raw);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    if (!reply) {
        // No portal, or one without the key: GTK's theme stands.
        mirt::log::get(mirt::log::LIB)
            ->debug("colour scheme from the settings portal: {}", error_text(error.get()));
        return;
    }
    GVariant* value = g_variant_get_child_value(reply, 0);
    if (auto scheme = scheme_of(value)) static_cast<Appearance*>(data)->apply(*scheme);
    g_variant_unref(value);
    g_variant_unref(reply);
}

void Appearance::on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (std::strcmp(ns, NAMESPACE) == 0 && std::strcmp(key, KEY) == 0) {
        if (auto scheme = scheme_of(value)) static_cast<Appearance*>(data)->apply(*scheme);
    }
    g_variant_unref(value);
}

}  // namespace platform::gtk
