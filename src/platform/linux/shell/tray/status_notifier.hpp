#pragma once
// The StatusNotifierItem tray icon over D-Bus, which KDE Plasma, GNOME's AppIndicator extension,
// wlroots bars and Cinnamon show (and XEmbed trays do not). The item answers on both the
// org.kde and the org.freedesktop item interfaces, registers with org.kde.StatusNotifierWatcher
// whenever one is on the bus (and again when the watcher drops it while it lives), and serves
// its menu over com.canonical.dbusmenu.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/shell/gobject_ptr.hpp"

namespace platform::gtk {

// An ARGB32 image in network byte order, as the item's IconPixmap carries it.
struct IconPixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
};
// Converts a pixbuf (RGB or RGBA) to the item's pixmap.
IconPixmap pixmap_of(GdkPixbuf* pixbuf);

class StatusNotifier {
  public:
    struct Handlers {
        std::function<void()> on_activate;         // the host's primary activation
        std::function<void(std::size_t)> on_item;  // a menu item chosen, by index
        std::function<void(bool)> on_registered;   // a watcher took the item, or lost it
    };
    struct State {
        std::string id;
        std::string title;
        std::string tooltip;
        std::string icon_name;  // a themed icon, when the theme has the application's
        IconPixmap pixmap;
        bool visible = true;
        bool item_is_menu = false;
    };

    // Exports the item on the session bus connection. Errors: the export's.
    static std::expected<std::unique_ptr<StatusNotifier>, std::string> create(GDBusConnection* bus,
                                                                              State state,
                                                                              Handlers handlers);
    ~StatusNotifier();
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    const State& state() const { return state_; }
    void set_pixmap(IconPixmap pixmap, std::string icon_name);
    void set_tooltip(std::string text);
    void set_title(std::string text);
    void set_visible(bool visible);
    void set_item_is_menu(bool value);
    void set_menu(const std::vector<std::string>& labels);
    bool registered() const { return registered_.value_or(false); }
    const std::string& bus_name() const { return bus_name_; }

  private:
    StatusNotifier(GDBusConnection* bus, State state, Handlers handlers);
    std::expected<void, std::string> export_objects();
    void emit(const char* signal, GVariant* args);
    void register_with_watcher();
    void set_registered(bool registered);

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                          gpointer self);
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* property, GError**, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
    static void on_item_unregistered(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar*, GVariant* args, gpointer self);
    static gboolean on_retry(gpointer self);
    bool names_this_item(std::string_view item) const;
    static void on_registered_reply(GObject* source, GAsyncResult* result, gpointer self);
    static void on_menu_item(DbusmenuMenuitem* item, guint timestamp, gpointer self);
    GVariant* property(const std::string& name) const;

    GObjectPtr<GDBusConnection> bus_;
    State state_;
    Handlers handlers_;
    std::string bus_name_;
    bool owns_name_ = false;
    std::vector<guint> objects_;
    guint watch_ = 0;
    guint dropped_ = 0;        // the watcher's StatusNotifierItemUnregistered
    guint retry_ = 0;          // a registration again after a drop, pending
    int reregistrations_ = 0;  // since the watcher appeared
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<DbusmenuServer> menu_server_;
    GObjectPtr<DbusmenuMenuitem> menu_root_;
    std::optional<bool> registered_;  // none until the watcher's presence is known
};

}  // namespace platform::gtk
