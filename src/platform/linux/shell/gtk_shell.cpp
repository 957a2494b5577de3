#include "platform/linux/shell/gtk_shell.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>

#include "mirt/config.hpp"
#include "platform/exception_barrier.hpp"
#include "platform/linux/shell/context.hpp"
#include "platform/linux/shell/embedded.hpp"
#include "platform/linux/shell/main_thread.hpp"
#include "platform/linux/shell/window.hpp"
#include "platform/session.hpp"
#include "platform/system.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"

namespace platform::gtk {
namespace {

using Status = std::expected<void, std::string>;

constexpr const char* LOOP_ENDED = "the event loop has ended";
constexpr auto SCRIPT_TIMEOUT = std::chrono::seconds(10);

auto logger() {
    return mirt::log::get(mirt::log::LIB);
}

template <typename R>
R on_main(std::function<R()> fn) {
    return main_thread().call<R>(std::move(fn), R(std::unexpected(LOOP_ENDED)));
}

// Starts on the main thread an operation that reports its outcome later (WebKit's callbacks)
// and waits for that outcome, at most SCRIPT_TIMEOUT. The main thread itself cannot wait: there
// the operation's failure is logged after `what` and the call succeeds once it has started.
Status start_and_wait(const std::function<Status(std::function<void(Status)>)>& start,
                      std::string what, std::string_view late) {
    if (main_thread().is_current()) {
        return start([what = std::move(what)](Status result) {
            if (!result) logger()->warn("{}: {}", what, result.error());
        });
    }
    auto outcome = std::make_shared<std::promise<Status>>();
    auto future = outcome->get_future();
    auto started = on_main<Status>(
        [&] { return start([outcome](Status result) { outcome->set_value(std::move(result)); }); });
    if (!started) return started;
    if (future.wait_for(SCRIPT_TIMEOUT) != std::future_status::ready) {
        return std::unexpected(std::string(late));
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::unexpected(LOOP_ENDED);  // the operation was dropped with the loop
    }
}

// The embedded icon written out once to the user's cache, where GTK and tray hosts can read it.
std::optional<std::filesystem::path> write_embedded_icon() {
    const EmbeddedFile* file = find_embedded(icon_files(), "/128x128.png");
    if (!file) return std::nullopt;
    auto bytes = decompress(*file);
    if (!bytes) return std::nullopt;
    auto path = std::filesystem::path(g_get_user_cache_dir()) / mirt::config::IDENTIFIER / "icons" /
                "128x128.png";
    if (auto current = mirt::support::read_file(path); current && *current == *bytes) return path;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (auto written = mirt::support::write_file_atomic(path, *bytes); !written) {
        logger()->warn("cannot write the window icon to {}: {}", path.string(), written.error());
        return std::nullopt;
    }
    return path;
}

// WM_CLASS is (identifier, "Mirt") whatever the executable is called: the desktop entry
// (<identifier>.desktop, StartupWMClass=Mirt) and the window probe know us by it, and
// Wayland takes the program name as the application id.
constexpr const char* PROGRAM_CLASS = mirt::config::PRODUCT_NAME;

void set_program_identity() {
    g_set_prgname(mirt::config::IDENTIFIER);
    g_set_application_name(mirt::config::PRODUCT_NAME);
}

gboolean on_quit_signal(gpointer self) {
    static_cast<GtkShell*>(self)->exit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

GtkShell::GtkShell() {
    // GTK is initialised once per process, and that thread is the main thread from then on.
    static const bool initialised = [] {
        main_thread().bind_current();
        set_program_identity();
        settle_session_bus_address();
        if (gtk_init_check(nullptr, nullptr) != TRUE) return false;
        gdk_set_program_class(PROGRAM_CLASS);
        return true;
    }();
    if (!initialised) {
        init_error_ = "cannot open the display (is DISPLAY set?)";
        return;
    }
    auto secrets = make_bridge_secrets();
    if (!secrets) {
        init_error_ = "IPC bridge: " + secrets.error();
        return;
    }
    core_.secrets = std::move(*secrets);
    make_web_context(core_);
    appearance_ = std::make_unique<Appearance>(core_.session_bus());
    if (auto icon = resolve_icon()) gtk_window_set_default_icon_from_file(icon->c_str(), nullptr);
}

GtkShell::~GtkShell() {
    core_.tray = nullptr;
    tray_.reset();
    appearance_.reset();
    core_.windows.clear();
}

std::expected<void, std::string> GtkShell::built() {
    if (!init_error_.empty()) return std::unexpected(init_error_);
    return {};
}

int GtkShell::run(std::function<void()> on_ready, std::function<void(RunEvent)> on_event) {
    if (!init_error_.empty()) {
        logger()->error("cannot start the window shell: {}", init_error_);
        return 1;
    }
    main_thread().bind_current();
    main_thread().open();
    on_event_ = std::move(on_event);
    quitting_ = false;
    running_ = true;
    guint signals[] = {g_unix_signal_add(SIGTERM, on_quit_signal, this),
                       g_unix_signal_add(SIGINT, on_quit_signal, this),
                       g_unix_signal_add(SIGHUP, on_quit_signal, this)};
    main_thread().post([on_ready = std::move(on_ready)] {
        if (on_ready) exception_barrier("ready hook", on_ready);
        // Started, in the tray: the launcher's busy cursor ends here, not when a window shows.
        gdk_notify_startup_complete();
    });
    gtk_main();
    running_ = false;
    for (guint source : signals) g_source_remove(source);
    if (on_event_) exception_barrier("exit event", [&] { on_event_(RunEvent::exit); });
    main_thread().close();
    return exit_code_;
}

void GtkShell::run_on_main(std::function<void()> task) {
    main_thread().post(std::move(task));
}

void GtkShell::exit(int code) {
    main_thread().post([this, code] { request_exit(code); });
}

void GtkShell::request_exit(int code) {
    if (!running_ || quitting_) return;
    quitting_ = true;
    exit_code_ = code;
    if (on_event_)
        exception_barrier("exit-requested event", [&] { on_event_(RunEvent::exit_requested); });
    gtk_main_quit();
}

std::optional<std::string> GtkShell::serve_second_launches(std::function<void()> on_second_launch) {
    auto path = instance_socket_path(mirt::config::IDENTIFIER);
    auto on_activate = [callback = std::move(on_second_launch)] {
        if (callback) exception_barrier("second-instance hook", callback);
    };
    auto listening = SingleInstance::listen(path, on_activate);
    if (!listening) {
        // We stay the one instance; later launches cannot reach us.
        logger()->warn("second launches cannot hand over: {}", listening.error());
        return std::nullopt;
    }
    instance_ = std::move(*listening);
    return path.string();
}

std::expected<bool, std::string> GtkShell::hand_over(const std::string& address, int pid) {
    auto handed = SingleInstance::hand_over(address, pid);
    if (!handed) return std::unexpected("single instance: " + handed.error());
    // A launch that only hands over ends its own startup notification before it goes.
    if (init_error_.empty()) gdk_notify_startup_complete();
    return true;
}

std::expected<void, std::string> GtkShell::create_window(const WindowConfig& config,
                                                         WindowHooks hooks) {
    return on_main<Status>([&]() -> Status {
        if (!init_error_.empty()) return std::unexpected(init_error_);
        if (core_.find(config.label)) {
            return std::unexpected(fmt::format("a window labelled {} exists", config.label));
        }
        auto window = Window::create(core_, config, std::move(hooks));
        if (!window) return std::unexpected(window.error());
        core_.windows.emplace(config.label, std::move(*window));
        return {};
    });
}

bool GtkShell::has_window(std::string_view label) {
    return main_thread().call<bool>([&] { return core_.find(label) != nullptr; }, false);
}

std::expected<void, std::string> GtkShell::with_window(std::string_view label,
                                                       std::function<void(Window&)> action) {
    return on_main<Status>([&]() -> Status {
        Window* window = core_.find(label);
        if (!window) return std::unexpected(fmt::format("window {} not found", label));
        action(*window);
        return {};
    });
}

std::expected<void, std::string> GtkShell::navigate(std::string_view label, std::string_view url) {
    return with_window(label, [url = std::string(url)](Window& w) { w.load(url); });
}

std::expected<void, std::string> GtkShell::evaluate_script(std::string_view label,
                                                           std::string_view script) {
    auto start = [&, source = std::string(script)](std::function<void(Status)> done) {
        return with_window(label, [&](Window& w) { w.evaluate(source, std::move(done)); });
    };
    return start_and_wait(start, fmt::format("script in window {}", label),
                          "the script did not finish in time");
}

std::expected<void, std::string> GtkShell::unminimize(std::string_view label) {
    return with_window(label, [](Window& w) { w.unminimize(); });
}

std::expected<void, std::string> GtkShell::show(std::string_view label) {
    return with_window(label, [](Window& w) { w.show(); });
}

std::expected<void, std::string> GtkShell::focus(std::string_view label) {
    return with_window(label, [](Window& w) { w.focus(); });
}

std::expected<void, std::string> GtkShell::hide(std::string_view label) {
    return with_window(label, [](Window& w) { w.hide(); });
}

std::expected<void, std::string> GtkShell::add_cookie(const Cookie& cookie) {
    if (!init_error_.empty()) return std::unexpected(init_error_);
    auto start = [&](std::function<void(Status)> done) -> Status {
        gtk::add_cookie(core_, cookie, std::move(done));
        return {};
    };
    return start_and_wait(start, "cookie", "the cookie store did not answer in time");
}

std::expected<void, std::string> GtkShell::emit(std::string_view event, const Json& payload) {
    if (!valid_event_name(event))
        return std::unexpected(fmt::format("invalid event name {}", event));
    main_thread().post(
        [this, event = std::string(event), payload] { core_.emit(std::nullopt, event, payload); });
    return {};
}

void GtkShell::set_ipc_handler(IpcHandler handler) {
    main_thread().call<bool>(
        [&] {
            core_.ipc_handler = std::move(handler);
            return true;
        },
        false);
}

std::expected<void, std::string> GtkShell::create_tray(TrayConfig config) {
    return on_main<Status>([&]() -> Status {
        if (!init_error_.empty()) return std::unexpected(init_error_);
        auto tray = Tray::create(std::move(config), core_.session_bus());
        if (!tray) return std::unexpected(tray.error());
        core_.tray = nullptr;
        tray_ = std::move(*tray);
        core_.tray = tray_.get();
        return {};
    });
}

std::expected<void, std::string> GtkShell::mark_tray(TrayMark mark, std::string tooltip) {
    return on_main<Status>([&]() -> Status {
        if (!tray_) return std::unexpected("there is no tray icon");
        tray_->mark(mark, tooltip);
        return {};
    });
}

// Resolved on the main thread, which alone touches the shell's members.
std::optional<std::filesystem::path> GtkShell::default_window_icon() {
    using Icon = std::optional<std::filesystem::path>;
    return main_thread().call<Icon>([this] { return resolve_icon(); }, std::nullopt);
}

std::optional<std::filesystem::path> GtkShell::resolve_icon() {
    if (!icon_resolved_) {
        icon_ = write_embedded_icon();
        icon_resolved_ = true;
    }
    return icon_;
}

std::expected<std::filesystem::path, std::string> GtkShell::resource_dir() {
    auto exe = current_exe();
    if (!exe) return std::unexpected("cannot locate the running executable");
    return resource_dir_for(*exe);
}

}  // namespace platform::gtk

namespace platform {

std::unique_ptr<Shell> make_shell() {
    return std::make_unique<gtk::GtkShell>();
}

}  // namespace platform
