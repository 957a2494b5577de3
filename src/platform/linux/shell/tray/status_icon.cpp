#include "platform/linux/shell/tray/status_icon.hpp"

#include <gdk/gdkx.h>

#include "platform/exception_barrier.hpp"
#include "support/log.hpp"

// GtkStatusIcon and gtk_menu_popup are deprecated, but no other GTK 3 API draws an XEmbed tray
// icon.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform::gtk {
namespace {

constexpr const char* ITEM_INDEX = "mirt-item-index";

// XEmbed is X11's: on another display (Wayland) GtkStatusIcon has no tray widget and every
// change of it is a GTK critical, so there is no icon and its setters do nothing.
GtkStatusIcon* new_icon(GdkPixbuf* pixbuf) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return nullptr;
    return gtk_status_icon_new_from_pixbuf(pixbuf);
}

}  // namespace

StatusIcon::StatusIcon(GdkPixbuf* pixbuf, const std::string& id, Handlers handlers)
    : handlers_(std::move(handlers)),
      icon_(adopt(new_icon(pixbuf))),
      menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {
    if (!icon_) return;
    // Hidden until the tray decides that this is the icon to show.
    gtk_status_icon_set_visible(icon_.get(), FALSE);
    gtk_status_icon_set_name(icon_.get(), id.c_str());
    // "activate" comes on the press; a click acts on the primary button's release.
    g_signal_connect(icon_.get(), "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(on_popup), this);
}

StatusIcon::~StatusIcon() {
    for (GtkWidget* item : items_) g_signal_handlers_disconnect_by_data(item, this);
    if (icon_) {
        g_signal_handlers_disconnect_by_data(icon_.get(), this);
        gtk_status_icon_set_visible(icon_.get(), FALSE);
    }
    gtk_widget_destroy(menu_.get());
}

void StatusIcon::set_pixbuf(GdkPixbuf* pixbuf) {
    if (icon_) gtk_status_icon_set_from_pixbuf(icon_.get(), pixbuf);
}

void StatusIcon::set_tooltip(const std::string& text) {
    if (icon_) gtk_status_icon_set_tooltip_text(icon_.get(), text.empty() ? nullptr : text.c_str());
}

void StatusIcon::set_title(const std::string& text) {
    if (icon_) gtk_status_icon_set_title(icon_.get(), text.c_str());
}

void StatusIcon::set_visible(bool visible) {
    if (icon_) gtk_status_icon_set_visible(icon_.get(), visible ? TRUE : FALSE);
}

void StatusIcon::set_menu(const std::vector<std::string>& labels) {
    for (GtkWidget* item : items_) {
        g_signal_handlers_disconnect_by_data(item, this);
        gtk_widget_destroy(item);
    }
    items_.clear();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        GtkWidget* item = gtk_menu_item_new_with_label(labels[i].c_str());
        g_object_set_data(G_OBJECT(item), ITEM_INDEX, GSIZE_TO_POINTER(i));
        g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
        items_.push_back(item);
    }
    gtk_widget_show_all(menu_.get());
}

bool StatusIcon::embedded() const {
    return icon_ && gtk_status_icon_get_visible(icon_.get()) &&
           gtk_status_icon_is_embedded(icon_.get());
}

std::string StatusIcon::tooltip() const {
    if (!icon_) return "";
    GCharPtr text(gtk_status_icon_get_tooltip_text(icon_.get()));
    return text ? text.get() : "";
}

std::string StatusIcon::title() const {
    if (!icon_) return "";
    const gchar* text = gtk_status_icon_get_title(icon_.get());
    return text ? text : "";
}

bool StatusIcon::visible() const {
    return icon_ && gtk_status_icon_get_visible(icon_.get());
}

void StatusIcon::popup(guint button, guint32 time) {
    if (items_.empty()) return;
    // Beside the icon when it is in a tray; at the pointer otherwise (no place to align with).
    GtkMenuPositionFunc position = embedded() ? gtk_status_icon_position_menu : nullptr;
    gtk_menu_popup(GTK_MENU(menu_.get()), nullptr, nullptr, position, icon_.get(), button, time);
}

std::vector<std::string> StatusIcon::menu_labels() const {
    std::vector<std::string> labels;
    for (GtkWidget* item : items_)
        labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
    return labels;
}

void StatusIcon::choose(std::size_t index) {
    if (index < items_.size()) gtk_menu_item_activate(GTK_MENU_ITEM(items_[index]));
}

gboolean StatusIcon::on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    exception_barrier("tray click handler", [&] {
        auto* self = static_cast<StatusIcon*>(data);
        if (self->handlers_.on_primary) self->handlers_.on_primary();
    });
    return TRUE;
}

void StatusIcon::on_popup(GtkStatusIcon*, guint button, guint time, gpointer data) {
    exception_barrier("tray menu handler",
                      [&] { static_cast<StatusIcon*>(data)->popup(button, time); });
}

void StatusIcon::on_item(GtkMenuItem* item, gpointer data) {
    exception_barrier("tray menu item handler", [&] {
        auto* self = static_cast<StatusIcon*>(data);
        auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), ITEM_INDEX));
        if (self->handlers_.on_item) self->handlers_.on_item(index);
    });
}

}  // namespace platform::gtk

#pragma GCC diagnostic pop
