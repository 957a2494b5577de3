#include "platform/linux/shell/tray/status_notifier.hpp"

#include <fmt/format.h>
#include <libdbusmenu-glib/menuitem.h>
#include <unistd.h>

#include <utility>

#include "platform/exception_barrier.hpp"
#include "support/log.hpp"

namespace platform::gtk {
namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr const char* ITEM_INDEX = "mirt-item-index";
// A host that drops a live item (GNOME's AppIndicator extension does when the item registers
// while the Shell starts up) gets it again, 1, 2 and 4 s after each drop; after that, the tray
// counts as shown nowhere. The count starts again with each watcher.
constexpr int MAX_REREGISTRATIONS = 3;
// Hosts look for the item under either name; both are served by the same object.
constexpr const char* INTERFACES[] = {"org.kde.StatusNotifierItem",
                                      "org.freedesktop.StatusNotifierItem"};

constexpr const char* INTERFACE_XML = R"XML(<node><interface name='{}'>
  <property name='Category' type='s' access='read'/>
  <property name='Id' type='s' access='read'/>
  <property name='Title' type='s' access='read'/>
  <property name='Status' type='s' access='read'/>
  <property name='WindowId' type='i' access='read'/>
  <property name='IconName' type='s' access='read'/>
  <property name='IconPixmap' type='a(iiay)' access='read'/>
  <property name='OverlayIconName' type='s' access='read'/>
  <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>
  <property name='AttentionIconName' type='s' access='read'/>
  <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>
  <property name='AttentionMovieName' type='s' access='read'/>
  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>
  <property name='ItemIsMenu' type='b' access='read'/>
  <property name='Menu' type='o' access='read'/>
  <method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
  <method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' direction='in'/></method>
  <signal name='NewTitle'/>
  <signal name='NewIcon'/>
  <signal name='NewAttentionIcon'/>
  <signal name='NewOverlayIcon'/>
  <signal name='NewToolTip'/>
  <signal name='NewStatus'><arg name='status' type='s'/></signal>
</interface></node>)XML";

auto logger() {
    return mirt::log::get(mirt::log::LIB);
}

struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

GVariant* pixmaps(const IconPixmap& pixmap) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (pixmap.width > 0 && pixmap.height > 0) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                    pixmap.argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

}  // namespace

IconPixmap pixmap_of(GdkPixbuf* pixbuf) {
    IconPixmap out;
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return out;
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    out.argb.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < out.width; ++x) {
            const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
            out.argb.insert(out.argb.end(), {alpha ? p[3] : guint8(255), p[0], p[1], p[2]});
        }
    }
    return out;
}

StatusNotifier::StatusNotifier(GDBusConnection* bus, State state, Handlers handlers)
    : bus_(retain(bus)),
      state_(std::move(state)),
      handlers_(std::move(handlers)),
      cancellable_(adopt(g_cancellable_new())) {}

std::expected<std::unique_ptr<StatusNotifier>, std::string> StatusNotifier::create(
    GDBusConnection* bus, State state, Handlers handlers) {
    std::unique_ptr<StatusNotifier> item(
        new StatusNotifier(bus, std::move(state), std::move(handlers)));
    if (auto exported = item->export_objects(); !exported) return std::unexpected(exported.error());
    item->watch_ = g_bus_watch_name_on_connection(bus, WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  on_watcher_appeared, on_watcher_vanished,
                                                  item.get(), nullptr);
    item->dropped_ = g_dbus_connection_signal_subscribe(
        bus, WATCHER, WATCHER, "StatusNotifierItemUnregistered", "/StatusNotifierWatcher", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_item_unregistered, item.get(), nullptr);
    return item;
}

std::expected<void, std::string> StatusNotifier::export_objects() {
    static const GDBusInterfaceVTable vtable{on_method, on_get, nullptr, {}};
    for (const char* name : INTERFACES) {
        GError* raw = nullptr;
        std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node(
            g_dbus_node_info_new_for_xml(fmt::format(INTERFACE_XML, name).c_str(), &raw));
        GErrorPtr error(raw);
        if (!node) return std::unexpected("status notifier interface: " + error_text(raw));
        guint id = g_dbus_connection_register_object(bus_.get(), ITEM_PATH, node->interfaces[0],
                                                     &vtable, this, nullptr, &raw);
        error.reset(raw);
        if (id == 0) return std::unexpected("export status notifier item: " + error_text(raw));
        objects_.push_back(id);
    }
    // The name hosts expect an item under; the connection's own name serves if it is refused.
    auto wanted = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", wanted.c_str(), 4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    guint answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    owns_name_ = answer == 1;  // PRIMARY_OWNER
    bus_name_ = owns_name_ ? wanted : g_dbus_connection_get_unique_name(bus_.get());

    menu_server_ = adopt(dbusmenu_server_new(MENU_PATH));
    menu_root_ = adopt(dbusmenu_menuitem_new());
    dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());
    return {};
}

StatusNotifier::~StatusNotifier() {
    g_cancellable_cancel(cancellable_.get());
    if (watch_) g_bus_unwatch_name(watch_);
    if (dropped_) g_dbus_connection_signal_unsubscribe(bus_.get(), dropped_);
    if (retry_) g_source_remove(retry_);
    for (guint id : objects_) g_dbus_connection_unregister_object(bus_.get(), id);
    if (menu_root_) {
        GList* children = dbusmenu_menuitem_get_children(menu_root_.get());
        for (GList* it = children; it; it = it->next)
            g_signal_handlers_disconnect_by_data(it->data, this);
    }
    if (owns_name_) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
            1000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }
}

GVariant* StatusNotifier::property(const std::string& name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(state_.id.c_str());
    if (name == "Title") return g_variant_new_string(state_.title.c_str());
    if (name == "Status") return g_variant_new_string(state_.visible ? "Active" : "Passive");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(state_.icon_name.c_str());
    if (name == "IconPixmap") return pixmaps(state_.pixmap);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps({});
    if (name == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), state_.tooltip.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(state_.item_is_menu);
    if (name == "Menu") return g_variant_new_object_path(MENU_PATH);
    return g_variant_new_string("");  // the overlay and attention names: none
}

GVariant* StatusNotifier::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer self) {
    return static_cast<StatusNotifier*>(self)->property(name);
}

void StatusNotifier::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                               gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    // The reply goes first: what the handler does may take a while, and the host waits.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::string_view name(method);
    if (name == "Activate") {
        exception_barrier("tray activation", [&] {
            if (self->handlers_.on_activate) self->handlers_.on_activate();
        });
    }
    // ContextMenu, SecondaryActivate and Scroll: the host shows the menu itself.
}

void StatusNotifier::emit(const char* signal, GVariant* args) {
    if (args) g_variant_ref_sink(args);
    for (const char* name : INTERFACES) {
        g_dbus_connection_emit_signal(bus_.get(), nullptr, ITEM_PATH, name, signal, args, nullptr);
    }
    if (args) g_variant_unref(args);
}

void StatusNotifier::set_pixmap(IconPixmap pixmap, std::string icon_name) {
    state_.pixmap = std::move(pixmap);
    state_.icon_name = std::move(icon_name);
    emit("NewIcon", nullptr);
}

void StatusNotifier::set_tooltip(std::string text) {
    state_.tooltip = std::move(text);
    emit("NewToolTip", nullptr);
}

void StatusNotifier::set_title(std::string text) {
    state_.title = std::move(text);
    emit("NewTitle", nullptr);
}

void StatusNotifier::set_visible(bool visible) {
    state_.visible = visible;
    emit("NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
}

void StatusNotifier::set_item_is_menu(bool value) {
    state_.item_is_menu = value;
}

void StatusNotifier::set_menu(const std::vector<std::string>& labels) {
    GList* old = g_list_copy(dbusmenu_menuitem_get_children(menu_root_.get()));
    for (GList* it = old; it; it = it->next) {
        auto* child = DBUSMENU_MENUITEM(it->data);
        g_signal_handlers_disconnect_by_data(child, this);
        dbusmenu_menuitem_child_delete(menu_root_.get(), child);
    }
    g_list_free(old);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, labels[i].c_str());
        g_object_set_data(G_OBJECT(item), ITEM_INDEX, GSIZE_TO_POINTER(i));
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item),
                         this);
        dbusmenu_menuitem_child_append(menu_root_.get(), item);
        g_object_unref(item);  // the root holds it
    }
}

void StatusNotifier::on_menu_item(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), ITEM_INDEX));
    exception_barrier("tray menu item", [&] {
        if (self->handlers_.on_item) self->handlers_.on_item(index);
    });
}

void StatusNotifier::register_with_watcher() {
    g_dbus_connection_call(bus_.get(), WATCHER, "/StatusNotifierWatcher", WATCHER,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancellable_.get(),
                           on_registered_reply, this);
}

void StatusNotifier::set_registered(bool registered) {
    // The first answer counts even when it is "no": the tray then falls back at once.
    if (registered_ == registered) return;
    registered_ = registered;
    exception_barrier("tray registration", [&] {
        if (handlers_.on_registered) handlers_.on_registered(registered);
    });
}

void StatusNotifier::on_registered_reply(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    GErrorPtr error(raw);
    if (reply) g_variant_unref(reply);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* self = static_cast<StatusNotifier*>(data);
    if (!reply) {
        logger()->warn("the status notifier watcher refused the tray icon: {}",
                       error_text(error.get()));
    }
    self->set_registered(reply != nullptr);
}

void StatusNotifier::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*,
                                         gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    self->reregistrations_ = 0;
    self->register_with_watcher();
}

bool StatusNotifier::names_this_item(std::string_view item) const {
    // Watchers name an item by its service, "service/path" or "service@path".
    if (!item.starts_with(bus_name_)) return false;
    item.remove_prefix(bus_name_.size());
    return item.empty() || item.starts_with('/') || item.starts_with('@');
}

void StatusNotifier::on_item_unregistered(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar*, GVariant* args,
                                          gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    const char* item = nullptr;
    if (!g_variant_is_of_type(args, G_VARIANT_TYPE("(s)"))) return;
    g_variant_get(args, "(&s)", &item);
    if (!self->registered() || self->retry_ || !self->names_this_item(item)) return;
    if (self->reregistrations_ >= MAX_REREGISTRATIONS) {
        logger()->warn("the status notifier host keeps dropping the tray icon");
        self->set_registered(false);
        return;
    }
    guint delay_ms = 1000u << self->reregistrations_++;
    logger()->info("the status notifier host dropped the tray icon; registering it again in {} ms",
                   delay_ms);
    self->retry_ = g_timeout_add(delay_ms, on_retry, self);
}

gboolean StatusNotifier::on_retry(gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    self->retry_ = 0;
    self->register_with_watcher();
    return G_SOURCE_REMOVE;
}

void StatusNotifier::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    // A registration again after a drop is for the watcher that dropped the item; a new one
    // gets the item when it appears.
    if (self->retry_) g_source_remove(std::exchange(self->retry_, 0));
    self->set_registered(false);
}

}  // namespace platform::gtk
