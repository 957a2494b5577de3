// Window commands beyond the getters of one window: the monitors, the pointer, every window's
// label and the maximise toggle. Sizes and positions are in physical pixels, as pages expect.

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "platform/linux/shell/core.hpp"
#include "platform/linux/shell/ipc.hpp"
#include "platform/linux/shell/window.hpp"
#include "support/json.hpp"

namespace platform::gtk {
namespace {

using Result = std::expected<Json, std::string>;

Json rect_json(const GdkRectangle& r, int scale) {
    return Json{{"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
                {"size", {{"width", r.width * scale}, {"height", r.height * scale}}}};
}

Json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{};
    GdkRectangle workarea{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    const char* model = gdk_monitor_get_model(monitor);
    Json json = rect_json(geometry, scale);
    Json ordered{{"name", model ? Json(model) : Json(nullptr)},
                 {"size", json["size"]},
                 {"position", json["position"]},
                 {"workArea", rect_json(workarea, scale)},
                 {"scaleFactor", scale}};
    return ordered;
}

GdkDisplay* display_of(Window& window) {
    return gtk_widget_get_display(GTK_WIDGET(window.gtk_window()));
}

// The monitor that holds a point given in physical pixels; none outside every monitor (GDK's
// own lookup answers the nearest one instead).
GdkMonitor* monitor_holding(GdkDisplay* display, double x, double y) {
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle r{};
        gdk_monitor_get_geometry(monitor, &r);
        if (x >= r.x * scale && x < (r.x + r.width) * scale && y >= r.y * scale &&
            y < (r.y + r.height) * scale) {
            return monitor;
        }
    }
    return nullptr;
}

Result monitor_from_point(Window& window, const Json& args) {
    auto x = mirt::support::member<double>(args, "x");
    auto y = mirt::support::member<double>(args, "y");
    if (!x || !y) return std::unexpected("invalid args: missing numbers \"x\" and \"y\"");
    return monitor_json(monitor_holding(display_of(window), *x, *y));
}

Result current_monitor(Window& window) {
    GtkWidget* widget = GTK_WIDGET(window.gtk_window());
    // A window that was never shown has no place yet: give it one without showing it.
    gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return Json(nullptr);
    return monitor_json(gdk_display_get_monitor_at_window(display_of(window), gdk));
}

Result cursor_position(Window& window) {
    GdkDisplay* display = display_of(window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return std::unexpected("cursor position: there is no pointer");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return Json{{"x", x * scale}, {"y", y * scale}};
}

Result available_monitors(Window& window) {
    GdkDisplay* display = display_of(window);
    Json all = Json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return all;
}

Result toggle_maximize(Window& window) {
    GtkWindow* gtk = window.gtk_window();
    // A window that cannot be resized cannot be maximised either.
    if (!gtk_window_get_resizable(gtk)) return Json(nullptr);
    if (gtk_window_is_maximized(gtk)) {
        gtk_window_unmaximize(gtk);
    } else {
        gtk_window_maximize(gtk);
    }
    return Json(nullptr);
}

}  // namespace

std::optional<Result> window_extra(Core& core, Window& target, std::string_view name,
                                   const Json& args) {
    if (name == "get_all_windows") {
        Json labels = Json::array();
        for (const auto& [label, window] : core.windows) labels.push_back(label);
        return labels;
    }
    if (name == "current_monitor") return current_monitor(target);
    if (name == "primary_monitor") {
        return monitor_json(gdk_display_get_primary_monitor(display_of(target)));
    }
    if (name == "monitor_from_point") return monitor_from_point(target, args);
    if (name == "available_monitors") return available_monitors(target);
    if (name == "cursor_position") return cursor_position(target);
    if (name == "internal_toggle_maximize") return toggle_maximize(target);
    return std::nullopt;
}

}  // namespace platform::gtk
