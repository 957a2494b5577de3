#pragma once
// The tray icon: a GtkStatusIcon, which gives exactly "activate" on a left click and
// "popup-menu" on the secondary click, and needs no session bus. Without a tray host it is
// simply never embedded.

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/shell/gobject_ptr.hpp"
#include "platform/shell.hpp"

namespace platform::gtk {

class Tray {
  public:
    static std::expected<std::unique_ptr<Tray>, std::string> create(TrayConfig config);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // What a left click and a secondary click do (also for tests without a tray host).
    void activate();
    void popup(guint button, guint32 time);
    // The menu's item labels, in order, and choosing one by index.
    std::vector<std::string> menu_labels() const;
    void choose(std::size_t index);

  private:
    explicit Tray(TrayConfig config) : config_(std::move(config)) {}

    static void on_activate(GtkStatusIcon*, gpointer self);
    static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer self);
    static void on_item(GtkMenuItem* item, gpointer self);

    TrayConfig config_;
    GObjectPtr<GtkStatusIcon> icon_;
    GObjectPtr<GtkWidget> menu_;
    std::vector<GtkWidget*> items_;  // owned by the menu
};

}  // namespace platform::gtk
