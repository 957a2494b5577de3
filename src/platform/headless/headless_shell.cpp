#include "platform/headless/headless_shell.hpp"

#include <fmt/format.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "platform/exception_barrier.hpp"
#include "platform/system.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"

namespace platform::headless {
namespace {

// The signal handler can only reach globals; it writes to the running loop's eventfd.
std::atomic<int> SIGNAL_WAKE_FD{-1};
volatile std::sig_atomic_t SIGNALLED = 0;

extern "C" void on_stop_signal(int) {
    int saved = errno;
    SIGNALLED = 1;
    int fd = SIGNAL_WAKE_FD.load();
    std::uint64_t one = 1;
    if (fd >= 0) (void)!::write(fd, &one, sizeof one);
    errno = saved;
}

// Installs the stop handlers for the loop's lifetime and puts the old ones back.
class StopSignals {
  public:
    explicit StopSignals(int wake_fd) {
        SIGNALLED = 0;
        SIGNAL_WAKE_FD.store(wake_fd);
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &old_int_);
        sigaction(SIGTERM, &action, &old_term_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
        SIGNAL_WAKE_FD.store(-1);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

auto logger() {
    return mirt::log::get(mirt::log::LIB);
}

}  // namespace

HeadlessShell::HeadlessShell() : wake_fd_(::eventfd(0, EFD_CLOEXEC)) {}

HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::wake() {
    std::uint64_t one = 1;
    if (wake_fd_) (void)!::write(wake_fd_.get(), &one, sizeof one);
}

// Nothing to open: the headless shell is always built.
std::expected<void, std::string> HeadlessShell::built() {
    return {};
}

int HeadlessShell::run(std::function<void()> on_ready, std::function<void(RunEvent)> on_event) {
    StopSignals signals(wake_fd_.get());
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    if (on_ready) exception_barrier("ready hook", on_ready);
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            if (exit_code_) break;
            batch.swap(tasks_);
        }
        for (auto& task : batch) exception_barrier("main-thread task", task);
        if (SIGNALLED) {
            SIGNALLED = 0;
            logger()->info("stop signal received; exiting");
            exit(0);
            continue;
        }
        if (!batch.empty()) continue;
        // The counter keeps every wake-up since the last read, so none is lost before it.
        std::uint64_t count = 0;
        if (::read(wake_fd_.get(), &count, sizeof count) < 0 && errno != EINTR) {
            logger()->error("headless: event loop cannot wait: {}", mirt::support::last_os_error());
            break;
        }
    }
    if (on_event) {
        exception_barrier("exit-requested event", [&] { on_event(RunEvent::exit_requested); });
        exception_barrier("exit event", [&] { on_event(RunEvent::exit); });
    }
    std::lock_guard lock(mutex_);
    running_ = false;
    tasks_.clear();
    return exit_code_.value_or(1);
}

void HeadlessShell::run_on_main(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            tasks_.push_back(std::move(task));
            wake();
            return;
        }
    }
    exception_barrier("main-thread task", task);
}

void HeadlessShell::exit(int code) {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
    wake();
}

// No window to bring forward: later launches are not handed over (the application's instance
// lock turns them away).
std::optional<std::string> HeadlessShell::serve_second_launches(std::function<void()>) {
    return std::nullopt;
}

std::expected<bool, std::string> HeadlessShell::hand_over(const std::string&, int) {
    return false;
}

std::expected<void, std::string> HeadlessShell::create_window(const WindowConfig& config,
                                                              WindowHooks) {
    std::lock_guard lock(mutex_);
    if (!windows_.insert(config.label).second) {
        return std::unexpected(fmt::format("a window labelled {} exists", config.label));
    }
    logger()->info("headless: window {} opened on {}", config.label, config.url);
    return {};
}

bool HeadlessShell::has_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

std::expected<void, std::string> HeadlessShell::known(std::string_view label) {
    if (has_window(label)) return {};
    return std::unexpected(fmt::format("no window labelled {}", label));
}

std::expected<void, std::string> HeadlessShell::navigate(std::string_view label,
                                                         std::string_view url) {
    auto found = known(label);
    if (found) logger()->info("headless: window {} loads {}", label, url);
    return found;
}

std::expected<void, std::string> HeadlessShell::evaluate_script(std::string_view label,
                                                                std::string_view) {
    return known(label);
}

std::expected<void, std::string> HeadlessShell::unminimize(std::string_view label) {
    return known(label);
}

std::expected<void, std::string> HeadlessShell::show(std::string_view label) {
    return known(label);
}

std::expected<void, std::string> HeadlessShell::focus(std::string_view label) {
    return known(label);
}

std::expected<void, std::string> HeadlessShell::hide(std::string_view label) {
    return known(label);
}

// No web view: nothing sends cookies.
std::expected<void, std::string> HeadlessShell::add_cookie(const Cookie&) {
    return {};
}

std::expected<void, std::string> HeadlessShell::emit(std::string_view, const Json&) {
    return {};
}

void HeadlessShell::set_ipc_handler(IpcHandler) {}

std::expected<void, std::string> HeadlessShell::create_tray(TrayConfig) {
    return {};
}

std::expected<void, std::string> HeadlessShell::mark_tray(TrayMark, std::string) {
    return {};
}

std::optional<std::filesystem::path> HeadlessShell::default_window_icon() {
    auto dir = resource_dir();
    if (!dir) return std::nullopt;
    return *dir / "icons" / "32x32.png";
}

std::expected<std::filesystem::path, std::string> HeadlessShell::resource_dir() {
    auto exe = current_exe();
    if (!exe) return std::unexpected("cannot find the running executable");
    return resource_dir_for(*exe);
}

}  // namespace platform::headless
