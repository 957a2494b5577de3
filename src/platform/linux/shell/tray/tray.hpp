#pragma once
// The tray icon: a StatusNotifierItem while a watcher is on the session bus, else the XEmbed
// icon. Both carry the same image, tooltip and menu; only one is shown at a time. When neither
// is shown some time after creation, the configuration's `on_unseen` runs once.

#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/shell/gobject_ptr.hpp"
#include "platform/linux/shell/tray/status_icon.hpp"
#include "platform/linux/shell/tray/status_notifier.hpp"
#include "platform/shell.hpp"

namespace platform::gtk {

// What pages may change on the tray icon; unset fields stay as they are.
struct TrayUpdate {
    std::optional<std::vector<std::uint8_t>> icon;  // an encoded image (PNG…); empty: the default
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::optional<bool> visible;
    std::optional<std::vector<TrayMenuItem>> menu;
    std::optional<bool> menu_on_left_click;
};

class Tray {
  public:
    // `bus`: the session bus, or null when there is none (XEmbed only).
    static std::expected<std::unique_ptr<Tray>, std::string> create(TrayConfig config,
                                                                    GDBusConnection* bus);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    const std::string& id() const { return config_.id; }
    TrayShown shown() const;
    // The StatusNotifierItem's bus name, when there is one.
    std::optional<std::string> item_bus_name() const;
    // Applies what a page asked for; nothing changes when any part is invalid.
    std::expected<void, std::string> update(const TrayUpdate& update);
    // Shows the default icon with this mark, and the tooltip, on both icons at once.
    void mark(TrayMark mark, const std::string& tooltip);

    // What a left click and a secondary click do (also for tests without a tray host).
    void activate();
    void popup(guint button, guint32 time);
    // The menu's item labels, in order, and choosing one by index.
    std::vector<std::string> menu_labels() const;
    void choose(std::size_t index);
    // The XEmbed icon's texts and visibility (both icons carry the same).
    const StatusIcon& status_icon() const { return *xembed_; }

  private:
    Tray(TrayConfig config, GObjectPtr<GdkPixbuf> icon);
    void choose_item(std::size_t index);
    void on_registered(bool registered);
    void set_icon(GdkPixbuf* pixbuf);
    static gboolean check_seen(gpointer self);

    TrayConfig config_;
    GObjectPtr<GdkPixbuf> default_icon_;
    GObjectPtr<GdkPixbuf> marked_icon_;  // the default icon with its mark, while it has one
    std::string themed_icon_;            // the application's icon in the icon theme, when installed
    bool visible_ = true;
    std::unique_ptr<StatusIcon> xembed_;
    std::unique_ptr<StatusNotifier> item_;
    guint unseen_timer_ = 0;
};

}  // namespace platform::gtk
