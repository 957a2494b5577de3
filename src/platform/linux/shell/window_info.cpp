// Window queries pages may make ("window:inner_size", …). Sizes and positions are in physical
// pixels, as pages expect; the scale factor converts them.

#include <gtk/gtk.h>

#include <cstring>

#include "platform/linux/shell/ipc.hpp"
#include "platform/linux/shell/window.hpp"

namespace platform::gtk {
namespace {

using Result = std::expected<Json, std::string>;

Json size_json(int width, int height, int scale) {
    return Json{{"width", width * scale}, {"height", height * scale}};
}

Json position_json(int x, int y, int scale) {
    return Json{{"x", x * scale}, {"y", y * scale}};
}

GdkWindowState window_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

Json frame_extents(GtkWindow* window, bool size, int scale) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) {
        int w = 0;
        int h = 0;
        gtk_window_get_size(window, &w, &h);
        return size ? size_json(w, h, scale) : position_json(0, 0, scale);
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return size ? size_json(frame.width, frame.height, scale)
                : position_json(frame.x, frame.y, scale);
}

std::string theme(GtkWidget* widget) {
    GtkSettings* settings = gtk_widget_get_settings(widget);
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    bool dark =
        prefer_dark || (name && g_strrstr(name, "dark")) || (name && g_strrstr(name, "Dark"));
    g_free(name);
    return dark ? "dark" : "light";
}

std::optional<Result> geometry(GtkWindow* window, std::string_view name, int scale) {
    if (name == "inner_size") {
        int w = 0;
        int h = 0;
        gtk_window_get_size(window, &w, &h);
        return size_json(w, h, scale);
    }
    if (name == "inner_position") {
        int x = 0;
        int y = 0;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        if (gdk) gdk_window_get_origin(gdk, &x, &y);
        return position_json(x, y, scale);
    }
    if (name == "outer_size") return frame_extents(window, true, scale);
    if (name == "outer_position") return frame_extents(window, false, scale);
    if (name == "scale_factor") return Json(scale);
    return std::nullopt;
}

}  // namespace

std::optional<Result> window_getter(Window& target, std::string_view name) {
    GtkWindow* window = target.gtk_window();
    GtkWidget* widget = GTK_WIDGET(window);
    int scale = gtk_widget_get_scale_factor(widget);
    if (auto answer = geometry(window, name, scale)) return answer;
    GdkWindowState state = window_state(window);
    if (name == "is_visible") return Json(gtk_widget_get_visible(widget) == TRUE);
    if (name == "is_focused") return Json(gtk_window_is_active(window) == TRUE);
    if (name == "is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (name == "is_maximized") return Json(gtk_window_is_maximized(window) == TRUE);
    if (name == "is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (name == "is_resizable" || name == "is_maximizable") {
        return Json(gtk_window_get_resizable(window) == TRUE);
    }
    if (name == "is_decorated") return Json(gtk_window_get_decorated(window) == TRUE);
    if (name == "is_closable") return Json(gtk_window_get_deletable(window) == TRUE);
    if (name == "is_minimizable") return Json(true);
    if (name == "is_enabled") return Json(gtk_widget_get_sensitive(widget) == TRUE);
    if (name == "is_always_on_top") return Json((state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (name == "title") {
        const char* title = gtk_window_get_title(window);
        return Json(title ? title : "");
    }
    if (name == "theme") return Json(theme(widget));
    return std::nullopt;
}

}  // namespace platform::gtk
