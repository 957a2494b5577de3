#pragma once
// The window shell: what the application asks of the windowing system. One event loop on the
// main thread, windows holding a web view, events to pages, the IPC bridge from pages to native
// code, a tray icon with a menu, second-launch hand-over, and the application's identity.
//
// Threading contract: every method may be called from any thread. A call made off the main
// thread is carried to the main thread; methods with a result wait for it there. Callbacks
// given to the shell (hooks, IPC handler, tray handlers, run events) run on the main thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Json = nlohmann::ordered_json;

// The origin of the embedded frontend's pages (a window address relative to the frontend,
// such as "index.html", loads from it).
inline constexpr std::string_view EMBEDDED_ORIGIN = "mirt://localhost";

struct WindowConfig {
    std::string label;  // "main"
    std::string url;    // absolute, or relative to the embedded frontend ("index.html")
    std::string title;
    int width = 800;  // inner size, logical points
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool visible = false;
    bool decorations = true;
    bool overlay_title_bar = false;  // content fills the window under a transparent title bar
    bool hidden_title = false;
    int buttons_x = 0;  // window buttons' position where the platform places them
    int buttons_y = 0;
    bool accept_first_mouse = false;  // first click on an inactive window reaches the page
    // The origins ("scheme://host[:port]") the window's top-level pages may come from; the IPC
    // bridge's script is injected into their pages alone. A top-level load of any other address
    // (a link, a redirect, window.open) is refused. Empty: no restriction (tools and tests).
    std::vector<std::string> allowed_origins;
};

enum class PageLoad { started, finished };

// A cookie for the pages of one http origin ("http://127.0.0.1:47340"), for this run only:
// HttpOnly (no script reads it) and SameSite=Strict (no other site's page makes a web view
// send it).
struct Cookie {
    std::string origin;
    std::string name;
    std::string value;
};

struct WindowHooks {
    // After each page load event of the window's web view.
    std::function<void(std::string_view window_label, PageLoad)> on_page_load;
    // On a close request (close button, system close). Return true to keep the window open.
    std::function<bool(std::string_view window_label)> on_close_requested;
    // A link or window.open to an http(s) address outside the allowed origins, made by the user
    // (a click or a key): the application may open it elsewhere, such as in the user's browser.
    std::function<void(std::string_view url)> on_external_link;
};

enum class RunEvent {
    exit_requested,  // the loop was asked to end (tray quit, system quit)
    exit,            // the loop is ending
    reopen,          // the user reactivated the application (Dock icon)
};

// Who is calling, as the shell knows it from the web view — never as the page claims it.
struct Caller {
    std::string window_label;
    std::string origin;  // scheme://host[:port], e.g. "http://127.0.0.1:47340" or EMBEDDED_ORIGIN
};

// Answers one IPC call: a JSON value, or the text the page's promise is rejected with.
// Call exactly once, from any thread.
using Reply = std::function<void(std::expected<Json, std::string>)>;

enum class Dispatch {
    handled,      // the handler took the call and replies (now or later)
    not_handled,  // not an application command: the shell serves it itself or rejects it
};

// Receives every IPC call from every page. Commands are named as the page names them: the
// application's own ("launcher_status") and the shell's ("event:listen", "window:start_dragging").
using IpcHandler = std::function<Dispatch(const Caller& caller, const std::string& command,
                                          const Json& args, const Reply& reply)>;

enum class TrayClick { left_release, other };

// Where the tray icon is shown: as a StatusNotifierItem taken by a watcher, as an XEmbed icon
// embedded by a tray host, or nowhere.
enum class TrayShown { none, status_notifier, xembed };

// What the tray icon's image tells beside the application itself: nothing, a pause, or that
// the application is idle (the image dimmed).
enum class TrayMark { none, paused, dimmed };

struct TrayMenuItem {
    std::string id;
    std::string label;
};

struct TrayConfig {
    std::string id;
    std::string tooltip;
    std::filesystem::path icon;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = false;
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void(TrayClick)> on_click;
    // Runs once when the icon is shown nowhere `unseen_after` after creation (zero: never).
    std::chrono::milliseconds unseen_after{0};
    std::function<void()> on_unseen;
};

class Shell {
  public:
    virtual ~Shell() = default;

    // Whether the shell could be built (its display opened); the reason when not. Nothing but
    // this and the second-launch hand-over work in a shell that was not built.
    virtual std::expected<void, std::string> built() = 0;

    // Runs the event loop on the calling thread, which becomes the main thread. `on_ready` runs
    // once when the loop is ready; `on_event` receives the run events. Returns the exit code.
    virtual int run(std::function<void()> on_ready, std::function<void(RunEvent)> on_event) = 0;
    // Queues a task for the main thread; returns at once.
    virtual void run_on_main(std::function<void()> task) = 0;
    // Asks the loop to end with this code: exit_requested, then exit reach on_event.
    virtual void exit(int code) = 0;

    // Second launches. The application keeps one instance per data folder itself; the shell
    // only carries a later launch's request to bring the window forward.
    // Opens the channel through which later launches reach this process, the instance;
    // `on_second_launch` runs (on the main thread) for each request. Returns the address the
    // application records for them; none when this shell has no window to bring forward or
    // the channel cannot be opened (logged).
    virtual std::optional<std::string> serve_second_launches(
        std::function<void()> on_second_launch) = 0;
    // A later launch: asks the instance, process `pid` serving at `address`, to bring its window
    // forward. False when this shell has no window and so hands nothing over; an error when the
    // instance does not answer (or is not that process).
    virtual std::expected<bool, std::string> hand_over(const std::string& address, int pid) = 0;

    // Windows are found by label; there is at most one per label.
    virtual std::expected<void, std::string> create_window(const WindowConfig& config,
                                                           WindowHooks hooks) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> navigate(std::string_view label,
                                                      std::string_view url) = 0;
    virtual std::expected<void, std::string> evaluate_script(std::string_view label,
                                                             std::string_view script) = 0;
    virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
    virtual std::expected<void, std::string> show(std::string_view label) = 0;
    virtual std::expected<void, std::string> focus(std::string_view label) = 0;
    virtual std::expected<void, std::string> hide(std::string_view label) = 0;
    // Hands a cookie to every web view; once it returns, loads that start later send it.
    virtual std::expected<void, std::string> add_cookie(const Cookie& cookie) = 0;

    // Sends an event to every page of every window.
    virtual std::expected<void, std::string> emit(std::string_view event, const Json& payload) = 0;
    // Installs the handler of IPC calls (before run).
    virtual void set_ipc_handler(IpcHandler handler) = 0;

    virtual std::expected<void, std::string> create_tray(TrayConfig config) = 0;
    // Changes the tray icon's mark and tooltip together, at once, wherever it is shown. An
    // error when there is no tray icon.
    virtual std::expected<void, std::string> mark_tray(TrayMark mark, std::string tooltip) = 0;
    // The application's default window icon (also the tray's), when the build has one.
    virtual std::optional<std::filesystem::path> default_window_icon() = 0;

    // Where the application's resources lie (the seed bundle among them).
    virtual std::expected<std::filesystem::path, std::string> resource_dir() = 0;
};

// The shell of the backend this executable was linked with.
std::unique_ptr<Shell> make_shell();

}  // namespace platform
