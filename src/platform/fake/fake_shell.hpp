#pragma once
// A window shell for tests. It keeps windows, events and trays as records a test can read, can
// be told to fail any operation, and acts for the user and the pages: page loads, close
// requests, tray clicks, second launches and IPC calls.
//
// Threading: every method may be called from any thread. Outside run() there is no main thread:
// run_on_main() runs its task at once on the caller's thread and IPC calls run on the caller's
// thread. While run() runs, queued tasks and IPC calls run on the thread that called run().
// Hooks and handlers are never called with the shell's lock held.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.hpp"

namespace platform::fake {

// Operations that can be told to fail.
// The address a serving fake shell gives for hand-overs.
inline constexpr std::string_view FAKE_HAND_OVER = "fake-hand-over";

enum class ShellOp {
    build,      // built(): the display could not be opened
    hand_over,  // hand_over(): the running instance does not answer
    create_window,
    navigate,
    evaluate_script,
    unminimize,
    show,
    focus,
    hide,
    add_cookie,
    emit,
    create_tray,
    resource_dir,
};

struct FakeWindow {
    WindowConfig config;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    std::string url;                       // the page shown now
    std::vector<std::string> navigations;  // addresses given to navigate(), in order
    std::vector<std::string> scripts;      // scripts evaluated, in order
    std::size_t reloads = 0;               // "window.location.reload()" evaluations
};

struct EmittedEvent {
    std::string event;
    Json payload;
};

// What a page gets back from one IPC call.
struct IpcResult {
    Dispatch dispatch = Dispatch::not_handled;
    std::expected<Json, std::string> reply;
};

class FakeShell final : public Shell {
  public:
    FakeShell();
    ~FakeShell() override;
    FakeShell(const FakeShell&) = delete;
    FakeShell& operator=(const FakeShell&) = delete;

    // ---- Shell ----
    std::expected<void, std::string> built() override;
    int run(std::function<void()> on_ready, std::function<void(RunEvent)> on_event) override;
    void run_on_main(std::function<void()> task) override;
    void exit(int code) override;
    std::optional<std::string> serve_second_launches(
        std::function<void()> on_second_launch) override;
    std::expected<bool, std::string> hand_over(const std::string& address, int pid) override;
    std::expected<void, std::string> create_window(const WindowConfig& config,
                                                   WindowHooks hooks) override;
    bool has_window(std::string_view label) override;
    std::expected<void, std::string> navigate(std::string_view label,
                                              std::string_view url) override;
    std::expected<void, std::string> evaluate_script(std::string_view label,
                                                     std::string_view script) override;
    std::expected<void, std::string> unminimize(std::string_view label) override;
    std::expected<void, std::string> show(std::string_view label) override;
    std::expected<void, std::string> focus(std::string_view label) override;
    std::expected<void, std::string> hide(std::string_view label) override;
    std::expected<void, std::string> add_cookie(const Cookie& cookie) override;
    std::expected<void, std::string> emit(std::string_view event, const Json& payload) override;
    void set_ipc_handler(IpcHandler handler) override;
    std::expected<void, std::string> create_tray(TrayConfig config) override;
    std::expected<void, std::string> mark_tray(TrayMark mark, std::string tooltip) override;
    std::optional<std::filesystem::path> default_window_icon() override;
    std::expected<std::filesystem::path, std::string> resource_dir() override;

    // ---- Scripting ----
    // Every later call of `op` fails with `error`, until succeed(op).
    void fail(ShellOp op, std::string error);
    void succeed(ShellOp op);
    // Whether the shell has a window to hand over to (default: yes, as mirt; no as
    // mirt-headless): serve_second_launches() then answers FAKE_HAND_OVER, hand_over() true.
    void set_hands_over(bool hands_over);
    void set_resource_dir(std::filesystem::path dir);
    void set_default_window_icon(std::optional<std::filesystem::path> icon);

    // ---- Records ----
    std::optional<FakeWindow> window(std::string_view label) const;
    std::vector<EmittedEvent> events() const;
    std::vector<Json> payloads(std::string_view event) const;
    void clear_events();
    std::vector<TrayConfig> trays() const;
    // The tray's mark and tooltip as last set (none before mark_tray with a tray).
    std::optional<std::pair<TrayMark, std::string>> tray_mark() const;
    std::vector<Cookie> cookies() const;
    // The hand-overs this shell made, as "<address> <pid>".
    std::vector<std::string> hand_overs() const;
    // The code given to exit(), once asked.
    std::optional<int> exit_code() const;
    bool running() const;
    // Replies sent after the first for one IPC call (a handler fault).
    std::size_t extra_replies() const;

    // ---- Acting for the user, the system and the pages ----
    // Queues a task for run(), even while the loop is not running yet.
    void post(std::function<void()> task);
    // One IPC call as a page of `origin` in window `label` makes it; waits for the reply.
    // Not handled: the reply is the bridge's own "command {} not found".
    IpcResult invoke(std::string_view origin, std::string_view command,
                     const Json& args = Json::object(), std::string_view label = "main");
    void load_page(std::string_view label, PageLoad load);
    // A close request; true when the hook kept the window, else the window is gone.
    bool request_close(std::string_view label);
    void minimize(std::string_view label);
    void click_tray(TrayClick click);
    void choose_tray_item(std::string_view item_id);
    void launch_second_instance();
    void reopen();

  private:
    std::optional<std::string> failure(ShellOp op) const;
    std::expected<void, std::string> with_window(ShellOp op, std::string_view label,
                                                 const std::function<void(FakeWindow&)>& change);
    void fire_loads(std::string_view label);
    // Runs `task` as the main thread would: queued while the loop runs, else at once.
    void on_main(std::function<void()> task);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    std::thread::id loop_thread_;
    std::optional<int> exit_code_;
    std::function<void(RunEvent)> on_event_;
    std::function<void()> on_second_instance_;
    std::vector<std::string> hand_overs_;
    bool hands_over_ = true;
    std::map<ShellOp, std::string> failures_;
    std::map<std::string, FakeWindow, std::less<>> windows_;
    std::map<std::string, WindowHooks, std::less<>> hooks_;
    std::vector<EmittedEvent> events_;
    std::vector<TrayConfig> trays_;
    std::optional<std::pair<TrayMark, std::string>> tray_mark_;
    std::vector<Cookie> cookies_;
    IpcHandler ipc_handler_;
    std::optional<std::filesystem::path> resource_dir_;
    std::optional<std::filesystem::path> icon_;
    std::size_t extra_replies_ = 0;
};

}  // namespace platform::fake
