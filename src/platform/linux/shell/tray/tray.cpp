#include "platform/linux/shell/tray/tray.hpp"

#include <algorithm>

#include "mirt/config.hpp"
#include "support/log.hpp"

namespace platform::gtk {
namespace {

auto logger() {
    return mirt::log::get(mirt::log::LIB);
}

std::expected<GObjectPtr<GdkPixbuf>, std::string> decode_image(
    const std::vector<std::uint8_t>& bytes) {
    auto loader = adopt(gdk_pixbuf_loader_new());
    GError* raw = nullptr;
    bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw);
    GErrorPtr error(raw);
    raw = nullptr;
    // Closed whatever the outcome: a loader left open complains when it is freed.
    bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
    if (!error) error.reset(raw);
    if (!written || !closed)
        return std::unexpected("tray icon: " + error_text(error.get(), "not an image"));
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return std::unexpected("tray icon: not an image");
    return retain(pixbuf);
}

// The icon greyed out: the application is there but does nothing.
GObjectPtr<GdkPixbuf> dimmed(GdkPixbuf* icon) {
    auto copy = adopt(gdk_pixbuf_copy(icon));
    gdk_pixbuf_saturate_and_pixelate(copy.get(), copy.get(), 0.0f, FALSE);
    return copy;
}

// The icon with a pause sign (two bars on a dark disc) in its lower right quarter.
GObjectPtr<GdkPixbuf> paused(GdkPixbuf* icon) {
    const int width = gdk_pixbuf_get_width(icon);
    const int height = gdk_pixbuf_get_height(icon);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gdk_cairo_set_source_pixbuf(cr, icon, 0, 0);
    cairo_paint(cr);
    const double size = std::min(width, height) * 0.55;
    const double cx = width - size / 2.0;
    const double cy = height - size / 2.0;
    cairo_arc(cr, cx, cy, size / 2.0, 0, 2 * G_PI);
    cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.9);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, cx - size * 0.22, cy - size * 0.25, size * 0.15, size * 0.5);
    cairo_rectangle(cr, cx + size * 0.07, cy - size * 0.25, size * 0.15, size * 0.5);
    cairo_fill(cr);
    cairo_destroy(cr);
    auto marked = adopt(gdk_pixbuf_get_from_surface(surface, 0, 0, width, height));
    cairo_surface_destroy(surface);
    return marked;
}

std::vector<std::string> labels_of(const std::vector<TrayMenuItem>& menu) {
    std::vector<std::string> labels;
    for (const auto& item : menu) labels.push_back(item.label);
    return labels;
}

}  // namespace

Tray::Tray(TrayConfig config, GObjectPtr<GdkPixbuf> icon)
    : config_(std::move(config)), default_icon_(std::move(icon)) {}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TrayConfig config,
                                                               GDBusConnection* bus) {
    GError* raw = nullptr;
    auto pixbuf = adopt(gdk_pixbuf_new_from_file(config.icon.c_str(), &raw));
    GErrorPtr error(raw);
    if (!pixbuf) {
        return std::unexpected("tray icon " + config.icon.string() + ": " +
                               error_text(error.get()));
    }
    std::unique_ptr<Tray> tray(new Tray(std::move(config), std::move(pixbuf)));
    Tray* self = tray.get();
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), mirt::config::IDENTIFIER))
        tray->themed_icon_ = mirt::config::IDENTIFIER;

    tray->xembed_ = std::make_unique<StatusIcon>(
        tray->default_icon_.get(), tray->config_.id,
        StatusIcon::Handlers{.on_primary = [self] { self->activate(); },
                             .on_item = [self](std::size_t i) { self->choose_item(i); }});
    // No title of its own: the icon's window would carry the main window's title otherwise.
    tray->xembed_->set_tooltip(tray->config_.tooltip);
    tray->xembed_->set_menu(labels_of(tray->config_.menu));

    if (bus) {
        auto item = StatusNotifier::create(
            bus,
            {.id = tray->config_.id,
             .title = tray->config_.tooltip,
             .tooltip = tray->config_.tooltip,
             .icon_name = tray->themed_icon_,
             .pixmap = pixmap_of(tray->default_icon_.get()),
             .visible = true,
             .item_is_menu = tray->config_.menu_on_left_click},
            {.on_activate = [self] { self->activate(); },
             .on_item = [self](std::size_t i) { self->choose_item(i); },
             .on_registered = [self](bool registered) { self->on_registered(registered); }});
        if (item) {
            tray->item_ = std::move(*item);
            tray->item_->set_menu(labels_of(tray->config_.menu));
        } else {
            logger()->warn("{}; the tray icon falls back to XEmbed", item.error());
        }
    }
    // Without an item the XEmbed icon is the only one; with one, the watcher's answer decides.
    if (!tray->item_) tray->xembed_->set_visible(true);
    if (tray->config_.unseen_after.count() > 0 && tray->config_.on_unseen) {
        tray->unseen_timer_ =
            g_timeout_add(static_cast<guint>(tray->config_.unseen_after.count()), check_seen, self);
    }
    return tray;
}

Tray::~Tray() {
    if (unseen_timer_) g_source_remove(unseen_timer_);
}

TrayShown Tray::shown() const {
    if (!visible_) return TrayShown::none;
    if (item_ && item_->registered()) return TrayShown::status_notifier;
    if (xembed_->embedded()) return TrayShown::xembed;
    return TrayShown::none;
}

std::optional<std::string> Tray::item_bus_name() const {
    if (!item_) return std::nullopt;
    return item_->bus_name();
}

gboolean Tray::check_seen(gpointer data) {
    auto* self = static_cast<Tray*>(data);
    self->unseen_timer_ = 0;
    if (self->shown() == TrayShown::none) {
        try {
            self->config_.on_unseen();
        } catch (...) {
            logger()->error("tray unseen handler failed");
        }
    }
    return G_SOURCE_REMOVE;
}

void Tray::on_registered(bool registered) {
    // One icon at a time: a desktop that shows both kinds would otherwise show two.
    xembed_->set_visible(visible_ && !registered);
    if (registered) logger()->debug("tray icon registered as {}", item_->bus_name());
}

void Tray::activate() {
    if (config_.menu_on_left_click) {
        popup(GDK_BUTTON_PRIMARY, gtk_get_current_event_time());
        return;
    }
    if (config_.on_click) config_.on_click(TrayClick::left_release);
}

void Tray::popup(guint button, guint32 time) {
    xembed_->popup(button, time);
}

std::vector<std::string> Tray::menu_labels() const {
    return xembed_->menu_labels();
}

void Tray::choose(std::size_t index) {
    xembed_->choose(index);
}

void Tray::choose_item(std::size_t index) {
    if (index < config_.menu.size() && config_.on_menu) config_.on_menu(config_.menu[index].id);
}

void Tray::set_icon(GdkPixbuf* pixbuf) {
    xembed_->set_pixbuf(pixbuf);
    // A page's own image replaces the themed icon too, which hosts would prefer otherwise.
    bool own_default = pixbuf == default_icon_.get();
    if (item_) item_->set_pixmap(pixmap_of(pixbuf), own_default ? themed_icon_ : std::string());
}

void Tray::mark(TrayMark mark, const std::string& tooltip) {
    switch (mark) {
        case TrayMark::none:
            marked_icon_.reset();
            break;
        case TrayMark::paused:
            marked_icon_ = paused(default_icon_.get());
            break;
        case TrayMark::dimmed:
            marked_icon_ = dimmed(default_icon_.get());
            break;
    }
    set_icon(marked_icon_ ? marked_icon_.get() : default_icon_.get());
    xembed_->set_tooltip(tooltip);
    if (item_) item_->set_tooltip(tooltip);
}

std::expected<void, std::string> Tray::update(const TrayUpdate& update) {
    GObjectPtr<GdkPixbuf> icon;
    if (update.icon && !update.icon->empty()) {
        auto decoded = decode_image(*update.icon);
        if (!decoded) return std::unexpected(decoded.error());
        icon = std::move(*decoded);
    }
    if (update.icon) set_icon(icon ? icon.get() : default_icon_.get());
    if (update.tooltip) {
        xembed_->set_tooltip(*update.tooltip);
        if (item_) item_->set_tooltip(*update.tooltip);
    }
    if (update.title) {
        xembed_->set_title(*update.title);
        if (item_) item_->set_title(*update.title);
    }
    if (update.menu) {
        config_.menu = *update.menu;
        xembed_->set_menu(labels_of(config_.menu));
        if (item_) item_->set_menu(labels_of(config_.menu));
    }
    if (update.menu_on_left_click) {
        config_.menu_on_left_click = *update.menu_on_left_click;
        if (item_) item_->set_item_is_menu(config_.menu_on_left_click);
    }
    if (update.visible) {
        visible_ = *update.visible;
        if (item_) item_->set_visible(visible_);
        xembed_->set_visible(visible_ && !(item_ && item_->registered()));
    }
    return {};
}

}  // namespace platform::gtk
