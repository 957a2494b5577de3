#pragma once
// The window shell on GTK3 + WebKitGTK 4.1.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/shell/appearance.hpp"
#include "platform/linux/shell/core.hpp"
#include "platform/linux/shell/single_instance.hpp"
#include "platform/linux/shell/tray/tray.hpp"
#include "platform/shell.hpp"

namespace platform::gtk {

class GtkShell final : public Shell {
  public:
    // Initialises GTK on the calling thread, which becomes the main thread.
    GtkShell();
    ~GtkShell() override;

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

    // For tests without a tray host: what the icon's clicks and menu would do.
    Tray* tray() { return tray_.get(); }

  private:
    std::expected<void, std::string> with_window(std::string_view label,
                                                 std::function<void(Window&)> action);
    void request_exit(int code);
    // The icon written out on first use; main thread only.
    std::optional<std::filesystem::path> resolve_icon();

    std::string init_error_;
    Core core_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<Appearance> appearance_;
    std::unique_ptr<SingleInstance> instance_;
    std::optional<std::filesystem::path> icon_;
    bool icon_resolved_ = false;
    std::function<void(RunEvent)> on_event_;
    bool running_ = false;
    bool quitting_ = false;
    int exit_code_ = 0;
};

}  // namespace platform::gtk
