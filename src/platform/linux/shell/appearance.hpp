#pragma once
// Follows the desktop's colour scheme, so that pages' prefers-color-scheme is right: the settings
// portal's org.freedesktop.appearance color-scheme when the portal answers (and its changes
// while we run), else GTK's own theme as the desktop set it.

#include <gio/gio.h>

#include <cstdint>
#include <optional>

#include "platform/linux/shell/gobject_ptr.hpp"

namespace platform::gtk {

class Appearance {
  public:
    // `bus` may be null (no session bus): GTK's theme alone decides.
    explicit Appearance(GDBusConnection* bus);
    ~Appearance();
    Appearance(const Appearance&) = delete;
    Appearance& operator=(const Appearance&) = delete;

    // The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
    void apply(std::uint32_t scheme);

  private:
    static void on_read(GObject* source, GAsyncResult* result, gpointer self);
    static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer self);

    GObjectPtr<GDBusConnection> bus_;
    GObjectPtr<GCancellable> cancellable_;
    guint subscription_ = 0;
    bool gtk_prefers_dark_ = false;  // GTK's own setting, for "no preference"
};

}  // namespace platform::gtk
