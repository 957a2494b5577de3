#pragma once
// One top-level window holding a web view with the IPC bridge.
//
// With an overlay title bar the page fills the whole window: GTK is given an empty title bar
// and the close, minimise and maximise buttons float over the page's top left corner in a
// transparent header bar, on the side of the window where the desktop puts window buttons.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/shell/gobject_ptr.hpp"
#include "platform/linux/shell/images.hpp"
#include "platform/shell.hpp"

namespace platform::gtk {

struct Core;

class Window {
  public:
    using EvalDone = std::function<void(std::expected<void, std::string>)>;

    static std::expected<std::unique_ptr<Window>, std::string> create(Core& core,
                                                                      const WindowConfig& config,
                                                                      WindowHooks hooks);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }
    WebKitWebView* view() const { return view_.get(); }
    // The origin of the document the view shows, taken when its load was committed.
    const std::string& origin() const { return origin_; }

    void load(const std::string& url);
    void evaluate(const std::string& script, EvalDone done);
    void show();
    void hide();
    void focus();
    void unminimize();
    std::expected<void, std::string> start_dragging();

    // What the current document made (images, application listeners by handler id); dropped
    // with the document, like its event listeners.
    struct PageState {
        images::Resources resources;
        std::map<std::int64_t, std::string> app_listeners;
    };
    PageState& page() { return page_; }
    // Opens the web inspector, or closes it when it is open (development builds only).
    std::expected<void, std::string> toggle_devtools();

    // Event listeners of the current document; dropped when another document is committed.
    void add_listener(const std::string& event, std::int64_t id) { listeners_[event].insert(id); }
    void remove_listener(const std::string& event, std::int64_t id);
    bool listens(std::string_view event) const;

  private:
    Window(Core& core, std::string label, WindowHooks hooks);
    std::expected<void, std::string> build_view(const std::vector<std::string>& allowed);
    void build_window(const WindowConfig& config);
    void connect_signals();
    void place_buttons();

    static void on_layout_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_inspector_closed(WebKitWebInspector*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    // Whether a navigation to `uri` may happen in this window; links the user followed to other
    // sites go to the external-link hook.
    bool admit(const std::string& uri, WebKitNavigationAction* action, bool new_window);

    struct Press {
        guint button;
        double x_root;
        double y_root;
        guint32 time;
    };

    Core& core_;
    std::string label_;
    WindowHooks hooks_;
    GObjectPtr<WebKitUserContentManager> content_;
    GObjectPtr<WebKitWebView> view_;
    GObjectPtr<GtkWidget> window_;
    bool destroyed_ = false;
    GtkWidget* buttons_ = nullptr;  // the floating window buttons, owned by the window
    int buttons_x_ = 0;
    std::string origin_ = "null";
    std::map<std::string, std::set<std::int64_t>, std::less<>> listeners_;
    std::optional<Press> press_;
    PageState page_;
    bool devtools_open_ = false;
    std::vector<std::string> allowed_origins_;  // empty: any
    bool refusal_logged_ = false;
};

// The X server's current time for a window (an honest timestamp for focus requests), or
// GDK_CURRENT_TIME where there is none.
guint32 current_time(GtkWidget* widget);

}  // namespace platform::gtk
