#pragma once
// A window shell without a display, for servers and CI: windows exist only as labels (loads are
// logged), events reach no page, the tray is not shown. The event loop runs queued tasks and
// ends with exit(), or with exit(0) on SIGINT or SIGTERM, so the run-event callback still stops
// what the application started.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/shell.hpp"
#include "support/unique_fd.hpp"

namespace platform::headless {

class HeadlessShell final : public Shell {
  public:
    HeadlessShell();
    ~HeadlessShell() override;
    HeadlessShell(const HeadlessShell&) = delete;
    HeadlessShell& operator=(const HeadlessShell&) = delete;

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

  private:
    std::expected<void, std::string> known(std::string_view label);
    void wake();

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    std::optional<int> exit_code_;
    std::set<std::string, std::less<>> windows_;
    mirt::support::UniqueFd wake_fd_;  // eventfd: tasks, exit and signals wake the loop
};

}  // namespace platform::headless
