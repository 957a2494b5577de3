#pragma once
// The XEmbed tray icon: a GtkStatusIcon, for desktops whose tray has no StatusNotifierItem host
// (i3bar, old panels). It needs no session bus; without a tray host it is simply never embedded,
// and on a display other than X11 there is none (its menu remains).

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/shell/gobject_ptr.hpp"

namespace platform::gtk {

class StatusIcon {
  public:
    struct Handlers {
        std::function<void()> on_primary;          // the primary button's release
        std::function<void(std::size_t)> on_item;  // a menu item chosen, by index
    };
    StatusIcon(GdkPixbuf* pixbuf, const std::string& id, Handlers handlers);
    ~StatusIcon();
    StatusIcon(const StatusIcon&) = delete;
    StatusIcon& operator=(const StatusIcon&) = delete;

    void set_pixbuf(GdkPixbuf* pixbuf);
    void set_tooltip(const std::string& text);
    void set_title(const std::string& text);
    void set_visible(bool visible);
    void set_menu(const std::vector<std::string>& labels);
    // Whether a tray host has embedded the icon.
    bool embedded() const;
    std::string tooltip() const;
    std::string title() const;
    bool visible() const;

    void popup(guint button, guint32 time);
    std::vector<std::string> menu_labels() const;
    void choose(std::size_t index);

  private:
    static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer self);
    static void on_item(GtkMenuItem* item, gpointer self);

    Handlers handlers_;
    GObjectPtr<GtkStatusIcon> icon_;
    GObjectPtr<GtkWidget> menu_;
    std::vector<GtkWidget*> items_;  // owned by the menu
};

}  // namespace platform::gtk
