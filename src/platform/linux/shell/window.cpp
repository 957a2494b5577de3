#include "platform/linux/shell/window.hpp"

#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <algorithm>

#include "mirt/config.hpp"
#include "platform/linux/shell/bridge.hpp"
#include "platform/linux/shell/buttons.hpp"
#include "platform/linux/shell/core.hpp"
#include "platform/linux/shell/ipc.hpp"
#include "platform/linux/shell/main_thread.hpp"
#include "platform/linux/shell/scheme.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace platform::gtk {
namespace {

// The floating window buttons: no bar drawn around them.
constexpr const char* BUTTONS_CSS = R"CSS(
headerbar.mirt-window-buttons {
  background: none; border: none; box-shadow: none; min-height: 0; padding: 0; margin: 0;
}
headerbar.mirt-window-buttons button.titlebutton { min-height: 20px; min-width: 20px; padding: 2px; }
)CSS";

constexpr int BUTTONS_HALF_HEIGHT = 12;

GtkWidget* window_buttons(const WindowConfig& config) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_has_subtitle(GTK_HEADER_BAR(bar), FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "mirt-window-buttons");
    auto css = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), BUTTONS_CSS, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Only the buttons' own area takes clicks; the rest of the top edge belongs to the page.
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    // The configured point is the buttons' outer edge and vertical centre.
    gtk_widget_set_margin_top(bar, std::max(0, config.buttons_y - BUTTONS_HALF_HEIGHT));
    return bar;
}

// The desktop's button layout, as GTK knows it (XSETTINGS, settings.ini or its default).
std::string decoration_layout(GtkWidget* widget) {
    gchar* layout = nullptr;
    g_object_get(gtk_widget_get_settings(widget), "gtk-decoration-layout", &layout, nullptr);
    std::string text = layout ? layout : "";
    g_free(layout);
    return text;
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Window::EvalDone> done(static_cast<Window::EvalDone*>(data));
    try {
        GError* raw = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw);
        GErrorPtr error(raw);
        if (value) g_object_unref(value);
        if (error) {
            (*done)(std::unexpected(error_text(error.get())));
        } else {
            (*done)({});
        }
    } catch (...) {
        mirt::log::get(mirt::log::LIB)->error("script evaluation callback failed");
    }
}

// The engine's pages are documents, not games: drawn on the CPU they need no GL context,
// compositing buffers or GPU process memory, and a hidden window keeps none of them.
void single_page_settings(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

guint32 current_time(GtkWidget* widget) {
    GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
    if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
    return GDK_CURRENT_TIME;
}

Window::Window(Core& core, std::string label, WindowHooks hooks)
    : core_(core), label_(std::move(label)), hooks_(std::move(hooks)) {}

std::expected<std::unique_ptr<Window>, std::string> Window::create(Core& core,
                                                                   const WindowConfig& config,
                                                                   WindowHooks hooks) {
    std::unique_ptr<Window> window(new Window(core, config.label, std::move(hooks)));
    window->allowed_origins_ = config.allowed_origins;
    if (auto built = window->build_view(config.allowed_origins); !built) {
        return std::unexpected(built.error());
    }
    window->build_window(config);
    window->connect_signals();
    window->load(config.url);
    if (config.visible) window->show();
    return window;
}

std::expected<void, std::string> Window::build_view(const std::vector<std::string>& allowed) {
    content_ = adopt(webkit_user_content_manager_new());
    std::string source = bridge_script(core_.secrets);
    // The bridge's script goes into the allowed origins' pages only. WebKit's patterns name no
    // port; the navigation policy keeps other ports' pages out of the window.
    std::vector<std::string> patterns;
    for (const auto& origin : allowed) {
        auto host_start = origin.find("://");
        auto port = origin.rfind(':');
        bool has_port = host_start != std::string::npos && port > host_start + 2 &&
                        origin.find(']', port) == std::string::npos;
        patterns.push_back((has_port ? origin.substr(0, port) : origin) + "/*");
    }
    std::vector<const gchar*> allow_list;
    for (const auto& pattern : patterns) allow_list.push_back(pattern.c_str());
    allow_list.push_back(nullptr);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                               patterns.empty() ? nullptr : allow_list.data(), nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content_.get(), std::string(MESSAGE_HANDLER).c_str(), nullptr)) {
        return std::unexpected("cannot register the IPC message handler");
    }
    auto* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core_.context.get(),
                              "user-content-manager", content_.get(), "is-controlled-by-automation",
                              core_.automation ? TRUE : FALSE, nullptr);
    view_ = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
    single_page_settings(settings);
    if (mirt::config::DEV_BUILD) {
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    return {};
}

void Window::build_window(const WindowConfig& config) {
    window_ = retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = gtk_window();
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_size_request(overlay, config.min_width, config.min_height);
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_.get()));
    if (config.decorations && config.overlay_title_bar) {
        // An empty title bar: no bar is drawn, and the page starts at the top edge.
        gtk_window_set_titlebar(window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
        buttons_ = window_buttons(config);
        buttons_x_ = std::max(0, config.buttons_x);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons_);
        place_buttons();
    }
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show_all(overlay);
}

void Window::place_buttons() {
    if (!buttons_) return;
    auto placement = buttons_placement(decoration_layout(window_.get()));
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(buttons_), placement.layout.c_str());
    gtk_widget_set_halign(buttons_, placement.at_end ? GTK_ALIGN_END : GTK_ALIGN_START);
    gtk_widget_set_margin_start(buttons_, placement.at_end ? 0 : buttons_x_);
    gtk_widget_set_margin_end(buttons_, placement.at_end ? buttons_x_ : 0);
}

void Window::on_layout_changed(GObject*, GParamSpec*, gpointer data) {
    static_cast<Window*>(data)->place_buttons();
}

void Window::connect_signals() {
    if (buttons_) {
        g_signal_connect(gtk_widget_get_settings(window_.get()), "notify::gtk-decoration-layout",
                         G_CALLBACK(on_layout_changed), this);
    }
    g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_.get(), "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_.get(), "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
    std::string signal = fmt::format("script-message-with-reply-received::{}", MESSAGE_HANDLER);
    g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_script_message), this);
}

Window::~Window() {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view_.get()), this);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_settings(window_.get()), this);
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (!destroyed_) gtk_widget_destroy(window_.get());
}

void Window::load(const std::string& url) {
    webkit_web_view_load_uri(view_.get(), resolve_window_url(url).c_str());
}

void Window::evaluate(const std::string& script, EvalDone done) {
    // The script's own value is not wanted, and some values (functions, nodes) cannot be
    // returned at all: end on undefined.
    std::string source = script + "\n;void 0;";
    webkit_web_view_evaluate_javascript(view_.get(), source.c_str(),
                                        static_cast<gssize>(source.size()), nullptr, nullptr,
                                        nullptr, on_evaluated, new EvalDone(std::move(done)));
}

void Window::show() {
    gtk_widget_show(window_.get());
    gtk_window_present_with_time(gtk_window(), current_time(window_.get()));
}

void Window::hide() {
    gtk_widget_hide(window_.get());
}

void Window::focus() {
    gtk_window_present_with_time(gtk_window(), current_time(window_.get()));
}

void Window::unminimize() {
    gtk_window_deiconify(gtk_window());
}

std::expected<void, std::string> Window::start_dragging() {
    GdkWindow* gdk = gtk_widget_get_window(window_.get());
    if (!gdk || !press_) return std::unexpected("start dragging: no mouse button is down");
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK)) {
        return std::unexpected("start dragging: no mouse button is down");
    }
    gtk_window_begin_move_drag(gtk_window(), static_cast<gint>(press_->button),
                               static_cast<gint>(press_->x_root), static_cast<gint>(press_->y_root),
                               press_->time);
    press_.reset();
    return {};
}

std::expected<void, std::string> Window::toggle_devtools() {
    if (!mirt::config::DEV_BUILD) {
        return std::unexpected("developer tools are not available in this build");
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_.get());
    if (devtools_open_) {
        webkit_web_inspector_close(inspector);
    } else {
        g_signal_handlers_disconnect_by_data(inspector, this);
        g_signal_connect(inspector, "closed", G_CALLBACK(on_inspector_closed), this);
        webkit_web_inspector_show(inspector);
    }
    devtools_open_ = !devtools_open_;
    return {};
}

gboolean Window::on_inspector_closed(WebKitWebInspector*, gpointer data) {
    static_cast<Window*>(data)->devtools_open_ = false;
    return FALSE;
}

void Window::remove_listener(const std::string& event, std::int64_t id) {
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) listeners_.erase(it);
}

bool Window::listens(std::string_view event) const {
    return listeners_.contains(event);
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    try {
        if (self->hooks_.on_close_requested && self->hooks_.on_close_requested(self->label_)) {
            return TRUE;
        }
    } catch (...) {
        mirt::log::get(mirt::log::LIB)->error("close hook of window {} failed", self->label_);
    }
    return FALSE;
}

void Window::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    self->destroyed_ = true;
    // Forget the window once GTK is done with it.
    Core* core = &self->core_;
    std::string label = self->label_;
    main_thread().post([core, label] { core->windows.erase(label); });
}

void Window::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    try {
        if (event == WEBKIT_LOAD_COMMITTED) {
            const char* uri = webkit_web_view_get_uri(view);
            self->origin_ = origin_of(uri ? uri : "");
            self->listeners_.clear();
            self->page_ = {};
        }
        if (!self->hooks_.on_page_load) return;
        if (event == WEBKIT_LOAD_STARTED)
            self->hooks_.on_page_load(self->label_, PageLoad::started);
        if (event == WEBKIT_LOAD_FINISHED) {
            self->hooks_.on_page_load(self->label_, PageLoad::finished);
        }
    } catch (...) {
        mirt::log::get(mirt::log::LIB)->error("page-load hook of window {} failed", self->label_);
    }
}

gboolean Window::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
        self->press_ = Press{event->button, event->x_root, event->y_root, event->time};
    }
    return FALSE;  // the page gets the press as well
}

bool Window::admit(const std::string& uri, WebKitNavigationAction* action, bool new_window) {
    const std::string origin = origin_of(uri);
    const bool allowed = allowed_origins_.empty() ||
                         std::ranges::find(allowed_origins_, origin) != allowed_origins_.end() ||
                         uri == "about:blank" || uri == "about:srcdoc";
    if (allowed && !new_window) return true;
    // Only a link the user followed leaves for another site, and never in this window; a
    // redirect or a script's own navigation never does.
    const bool web = uri.starts_with("http://") || uri.starts_with("https://");
    if (web && !allowed && hooks_.on_external_link &&
        webkit_navigation_action_is_user_gesture(action) &&
        !webkit_navigation_action_is_redirect(action)) {
        hooks_.on_external_link(uri);
        return false;
    }
    if (!refusal_logged_ && !(new_window && allowed_origins_.empty())) {
        refusal_logged_ = true;
        mirt::log::get(mirt::log::LIB)
            ->warn("window {} refused to load {} (later refusals are not logged)", label_,
                   mirt::support::escape_controls(uri));
    }
    return false;
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses: WebKit's own handling
    }
    try {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        if (self->admit(uri ? uri : "", action, new_window)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
    } catch (...) {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean Window::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Window*>(data);
    try {
        handle_script_message(self->core_, *self, value, reply);
    } catch (...) {
        webkit_script_message_reply_return_error_message(reply, "internal error");
    }
    return TRUE;
}

}  // namespace platform::gtk
