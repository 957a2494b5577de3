#include "platform/linux/shell/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "support/log.hpp"

// GtkStatusIcon and gtk_menu_popup are deprecated, but no other GTK 3 tray API reports a left
// click apart from the menu without a session bus.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace platform::gtk {
namespace {

constexpr const char* ITEM_INDEX = "mirt-item-index";

template <typename Fn>
void guarded(const char* what, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        mirt::log::get(mirt::log::LIB)->error("tray {} handler failed: {}", what, e.what());
    } catch (...) {
        mirt::log::get(mirt::log::LIB)->error("tray {} handler failed", what);
    }
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TrayConfig config) {
    GError* raw = nullptr;
    auto pixbuf = adopt(gdk_pixbuf_new_from_file(config.icon.c_str(), &raw));
    GErrorPtr error(raw);
    if (!pixbuf) {
        return std::unexpected("tray icon " + config.icon.string() + ": " +
                               error_text(error.get()));
    }
    std::unique_ptr<Tray> tray(new Tray(std::move(config)));
    tray->icon_ = adopt(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
    GtkStatusIcon* icon = tray->icon_.get();
    gtk_status_icon_set_name(icon, tray->config_.id.c_str());
    gtk_status_icon_set_title(icon, tray->config_.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon, tray->config_.tooltip.c_str());

    tray->menu_ = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (std::size_t i = 0; i < tray->config_.menu.size(); ++i) {
        GtkWidget* item = gtk_menu_item_new_with_label(tray->config_.menu[i].label.c_str());
        g_object_set_data(G_OBJECT(item), ITEM_INDEX, GSIZE_TO_POINTER(i));
        g_signal_connect(item, "activate", G_CALLBACK(on_item), tray.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_.get()), item);
        tray->items_.push_back(item);
    }
    gtk_widget_show_all(tray->menu_.get());
    g_signal_connect(icon, "activate", G_CALLBACK(on_activate), tray.get());
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup), tray.get());
    gtk_status_icon_set_visible(icon, TRUE);
    return tray;
}

Tray::~Tray() {
    g_signal_handlers_disconnect_by_data(icon_.get(), this);
    for (GtkWidget* item : items_) g_signal_handlers_disconnect_by_data(item, this);
    gtk_status_icon_set_visible(icon_.get(), FALSE);
    gtk_widget_destroy(menu_.get());
}

void Tray::activate() {
    if (config_.menu_on_left_click) {
        popup(GDK_BUTTON_PRIMARY, gtk_get_current_event_time());
        return;
    }
    if (config_.on_click) config_.on_click(TrayClick::left_release);
}

void Tray::popup(guint button, guint32 time) {
    gtk_menu_popup(GTK_MENU(menu_.get()), nullptr, nullptr, gtk_status_icon_position_menu,
                   icon_.get(), button, time);
}

std::vector<std::string> Tray::menu_labels() const {
    std::vector<std::string> labels;
    for (GtkWidget* item : items_)
        labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
    return labels;
}

void Tray::choose(std::size_t index) {
    if (index < items_.size()) gtk_menu_item_activate(GTK_MENU_ITEM(items_[index]));
}

void Tray::on_activate(GtkStatusIcon*, gpointer data) {
    guarded("click", [&] { static_cast<Tray*>(data)->activate(); });
}

void Tray::on_popup(GtkStatusIcon*, guint button, guint time, gpointer data) {
    guarded("menu", [&] { static_cast<Tray*>(data)->popup(button, time); });
}

void Tray::on_item(GtkMenuItem* item, gpointer data) {
    guarded("menu item", [&] {
        auto* self = static_cast<Tray*>(data);
        auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), ITEM_INDEX));
        if (index < self->config_.menu.size() && self->config_.on_menu) {
            self->config_.on_menu(self->config_.menu[index].id);
        }
    });
}

}  // namespace platform::gtk

#pragma GCC diagnostic pop
