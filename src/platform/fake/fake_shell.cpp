#include "platform/fake/fake_shell.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "platform/system.hpp"

namespace platform::fake {
namespace {

constexpr std::string_view RELOAD_SCRIPT = "window.location.reload()";
// A handler that never replies must not hang a test run.
constexpr auto REPLY_WAIT = std::chrono::seconds(120);

std::string missing_window(std::string_view label) {
    return fmt::format("no window labelled {}", label);
}

}  // namespace

FakeShell::FakeShell() : icon_(std::filesystem::path("icons/32x32.png")) {}

FakeShell::~FakeShell() = default;

// ---- Loop -------------------------------------------------------------------------------------

std::expected<void, std::string> FakeShell::built() {
    if (auto error = failure(ShellOp::build)) return std::unexpected(*error);
    return {};
}

int FakeShell::run(std::function<void()> on_ready, std::function<void(RunEvent)> on_event) {
    {
        std::lock_guard lock(mutex_);
        running_ = true;
        loop_thread_ = std::this_thread::get_id();
        on_event_ = on_event;
    }
    if (on_ready) on_ready();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !tasks_.empty() || exit_code_.has_value(); });
            if (exit_code_) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
    if (on_event) {
        on_event(RunEvent::exit_requested);
        on_event(RunEvent::exit);
    }
    std::lock_guard lock(mutex_);
    running_ = false;
    loop_thread_ = {};
    tasks_.clear();
    return *exit_code_;
}

void FakeShell::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_all();
}

void FakeShell::on_main(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            tasks_.push_back(std::move(task));
            wake_.notify_all();
            return;
        }
    }
    task();
}

void FakeShell::run_on_main(std::function<void()> task) {
    on_main(std::move(task));
}

void FakeShell::exit(int code) {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
    wake_.notify_all();
}

std::optional<std::string> FakeShell::serve_second_launches(
    std::function<void()> on_second_launch) {
    std::lock_guard lock(mutex_);
    if (!hands_over_) return std::nullopt;
    on_second_instance_ = std::move(on_second_launch);
    return std::string(FAKE_HAND_OVER);
}

std::expected<bool, std::string> FakeShell::hand_over(const std::string& address, int pid) {
    if (auto error = failure(ShellOp::hand_over)) return std::unexpected(*error);
    std::lock_guard lock(mutex_);
    if (!hands_over_) return false;
    hand_overs_.push_back(fmt::format("{} {}", address, pid));
    return true;
}

// ---- Windows ----------------------------------------------------------------------------------

std::optional<std::string> FakeShell::failure(ShellOp op) const {
    std::lock_guard lock(mutex_);
    auto found = failures_.find(op);
    if (found == failures_.end()) return std::nullopt;
    return found->second;
}

std::expected<void, std::string> FakeShell::create_window(const WindowConfig& config,
                                                          WindowHooks hooks) {
    if (auto error = failure(ShellOp::create_window)) return std::unexpected(*error);
    {
        std::lock_guard lock(mutex_);
        if (windows_.contains(config.label)) {
            return std::unexpected(fmt::format("a window labelled {} exists", config.label));
        }
        FakeWindow window;
        window.config = config;
        window.visible = config.visible;
        window.url = config.url;
        windows_.emplace(config.label, std::move(window));
        hooks_.emplace(config.label, std::move(hooks));
    }
    fire_loads(config.label);
    return {};
}

bool FakeShell::has_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

std::expected<void, std::string> FakeShell::with_window(
    ShellOp op, std::string_view label, const std::function<void(FakeWindow&)>& change) {
    if (auto error = failure(op)) return std::unexpected(*error);
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(missing_window(label));
    change(found->second);
    return {};
}

std::expected<void, std::string> FakeShell::navigate(std::string_view label, std::string_view url) {
    auto done = with_window(ShellOp::navigate, label, [&](FakeWindow& w) {
        w.url = std::string(url);
        w.navigations.emplace_back(url);
    });
    if (done) fire_loads(label);
    return done;
}

std::expected<void, std::string> FakeShell::evaluate_script(std::string_view label,
                                                            std::string_view script) {
    bool reload = script == RELOAD_SCRIPT;
    auto done = with_window(ShellOp::evaluate_script, label, [&](FakeWindow& w) {
        w.scripts.emplace_back(script);
        if (reload) ++w.reloads;
    });
    if (done && reload) fire_loads(label);
    return done;
}

std::expected<void, std::string> FakeShell::unminimize(std::string_view label) {
    return with_window(ShellOp::unminimize, label, [](FakeWindow& w) { w.minimized = false; });
}

std::expected<void, std::string> FakeShell::show(std::string_view label) {
    return with_window(ShellOp::show, label, [](FakeWindow& w) { w.visible = true; });
}

std::expected<void, std::string> FakeShell::focus(std::string_view label) {
    return with_window(ShellOp::focus, label, [](FakeWindow& w) { w.focused = true; });
}

std::expected<void, std::string> FakeShell::hide(std::string_view label) {
    return with_window(ShellOp::hide, label, [](FakeWindow& w) {
        w.visible = false;
        w.focused = false;
    });
}

std::expected<void, std::string> FakeShell::add_cookie(const Cookie& cookie) {
    if (auto error = failure(ShellOp::add_cookie)) return std::unexpected(*error);
    std::lock_guard lock(mutex_);
    cookies_.push_back(cookie);
    return {};
}

std::vector<Cookie> FakeShell::cookies() const {
    std::lock_guard lock(mutex_);
    return cookies_;
}

void FakeShell::fire_loads(std::string_view label) {
    load_page(label, PageLoad::started);
    load_page(label, PageLoad::finished);
}

// ---- Events, IPC, tray, resources -------------------------------------------------------------

std::expected<void, std::string> FakeShell::emit(std::string_view event, const Json& payload) {
    if (auto error = failure(ShellOp::emit)) return std::unexpected(*error);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    return {};
}

void FakeShell::set_ipc_handler(IpcHandler handler) {
    std::lock_guard lock(mutex_);
    ipc_handler_ = std::move(handler);
}

std::expected<void, std::string> FakeShell::create_tray(TrayConfig config) {
    if (auto error = failure(ShellOp::create_tray)) return std::unexpected(*error);
    std::lock_guard lock(mutex_);
    trays_.push_back(std::move(config));
    return {};
}

std::expected<void, std::string> FakeShell::mark_tray(TrayMark mark, std::string tooltip) {
    std::lock_guard lock(mutex_);
    if (trays_.empty()) return std::unexpected("there is no tray icon");
    tray_mark_ = std::pair{mark, std::move(tooltip)};
    return {};
}

std::optional<std::pair<TrayMark, std::string>> FakeShell::tray_mark() const {
    std::lock_guard lock(mutex_);
    return tray_mark_;
}

std::optional<std::filesystem::path> FakeShell::default_window_icon() {
    std::lock_guard lock(mutex_);
    return icon_;
}

std::expected<std::filesystem::path, std::string> FakeShell::resource_dir() {
    if (auto error = failure(ShellOp::resource_dir)) return std::unexpected(*error);
    {
        std::lock_guard lock(mutex_);
        if (resource_dir_) return *resource_dir_;
    }
    auto exe = current_exe();
    if (!exe) return std::unexpected("cannot find the running executable");
    return resource_dir_for(*exe);
}

// ---- Scripting and records --------------------------------------------------------------------

void FakeShell::fail(ShellOp op, std::string error) {
    std::lock_guard lock(mutex_);
    failures_[op] = std::move(error);
}

void FakeShell::succeed(ShellOp op) {
    std::lock_guard lock(mutex_);
    failures_.erase(op);
}

void FakeShell::set_hands_over(bool hands_over) {
    std::lock_guard lock(mutex_);
    hands_over_ = hands_over;
}

std::vector<std::string> FakeShell::hand_overs() const {
    std::lock_guard lock(mutex_);
    return hand_overs_;
}

void FakeShell::set_resource_dir(std::filesystem::path dir) {
    std::lock_guard lock(mutex_);
    resource_dir_ = std::move(dir);
}

void FakeShell::set_default_window_icon(std::optional<std::filesystem::path> icon) {
    std::lock_guard lock(mutex_);
    icon_ = std::move(icon);
}

std::optional<FakeWindow> FakeShell::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second;
}

std::vector<EmittedEvent> FakeShell::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<Json> FakeShell::payloads(std::string_view event) const {
    std::vector<Json> out;
    for (const auto& e : events()) {
        if (e.event == event) out.push_back(e.payload);
    }
    return out;
}

void FakeShell::clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::vector<TrayConfig> FakeShell::trays() const {
    std::lock_guard lock(mutex_);
    return trays_;
}

std::optional<int> FakeShell::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

bool FakeShell::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::size_t FakeShell::extra_replies() const {
    std::lock_guard lock(mutex_);
    return extra_replies_;
}

// ---- Acting -----------------------------------------------------------------------------------

IpcResult FakeShell::invoke(std::string_view origin, std::string_view command, const Json& args,
                            std::string_view label) {
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::expected<Json, std::string>> reply;
        std::optional<Dispatch> dispatch;
    };
    auto pending = std::make_shared<Pending>();
    Caller caller{std::string(label), std::string(origin)};
    std::string name(command);
    Reply reply = [this, pending](std::expected<Json, std::string> value) {
        std::lock_guard lock(pending->mutex);
        if (pending->reply) {
            std::lock_guard shell_lock(mutex_);
            ++extra_replies_;
            return;
        }
        pending->reply = std::move(value);
        pending->done.notify_all();
    };
    auto call = [this, pending, caller, name, args, reply] {
        IpcHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = ipc_handler_;
        }
        Dispatch dispatch = handler ? handler(caller, name, args, reply) : Dispatch::not_handled;
        std::lock_guard lock(pending->mutex);
        pending->dispatch = dispatch;
        pending->done.notify_all();
    };
    bool on_loop_thread = false;
    {
        std::lock_guard lock(mutex_);
        on_loop_thread = running_ && loop_thread_ == std::this_thread::get_id();
    }
    if (on_loop_thread) {
        call();
    } else {
        on_main(std::move(call));
    }
    std::unique_lock lock(pending->mutex);
    bool answered = pending->done.wait_for(lock, REPLY_WAIT, [&] {
        return pending->dispatch == Dispatch::not_handled ||
               (pending->dispatch && pending->reply.has_value());
    });
    if (!answered) return {Dispatch::handled, std::unexpected("no reply to " + name)};
    if (*pending->dispatch == Dispatch::not_handled) {
        return {Dispatch::not_handled, std::unexpected(fmt::format("command {} not found", name))};
    }
    return {Dispatch::handled, std::move(*pending->reply)};
}

void FakeShell::load_page(std::string_view label, PageLoad load) {
    std::function<void(std::string_view, PageLoad)> hook;
    {
        std::lock_guard lock(mutex_);
        auto found = hooks_.find(label);
        if (found == hooks_.end()) return;
        hook = found->second.on_page_load;
    }
    if (hook) hook(label, load);
}

bool FakeShell::request_close(std::string_view label) {
    std::function<bool(std::string_view)> hook;
    {
        std::lock_guard lock(mutex_);
        auto found = hooks_.find(label);
        if (found == hooks_.end()) return false;
        hook = found->second.on_close_requested;
    }
    if (hook && hook(label)) return true;
    std::lock_guard lock(mutex_);
    windows_.erase(std::string(label));
    hooks_.erase(std::string(label));
    return false;
}

void FakeShell::minimize(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found != windows_.end()) {
        found->second.minimized = true;
        found->second.focused = false;
    }
}

void FakeShell::click_tray(TrayClick click) {
    for (const auto& tray : trays()) {
        if (tray.on_click) on_main([handler = tray.on_click, click] { handler(click); });
    }
}

void FakeShell::choose_tray_item(std::string_view item_id) {
    for (const auto& tray : trays()) {
        if (tray.on_menu) {
            on_main([handler = tray.on_menu, id = std::string(item_id)] { handler(id); });
        }
    }
}

void FakeShell::launch_second_instance() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        callback = on_second_instance_;
    }
    if (callback) on_main(callback);
}

void FakeShell::reopen() {
    std::function<void(RunEvent)> on_event;
    {
        std::lock_guard lock(mutex_);
        on_event = on_event_;
    }
    if (on_event) on_main([on_event] { on_event(RunEvent::reopen); });
}

}  // namespace platform::fake
