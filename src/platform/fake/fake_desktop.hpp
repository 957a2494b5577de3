#pragma once
// A scriptable desktop for tests: every answer is set by the test, every call that has a
// visible effect on the system (prompts, requests, opening addresses) is counted instead.
// Thread-safe: tests script it while sampler and recorder threads read it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.hpp"

namespace platform::fake {

class FakeDesktop final : public Desktop {
  public:
    FakeDesktop();

    // Where its settings pane for a permission is: "settings:<name>" first, then
    // "old-settings:<name>" ("accessibility", "screen-recording").
    static SettingsPaneAddresses pane_addresses(PrivacyPermission permission);

    // ---- answers ------------------------------------------------------------------------
    void set_frontmost(std::optional<FrontApplication> app);
    void set_window_list(std::optional<std::vector<WindowEntry>> windows);
    // The focused window of one pid; nullopt makes it unavailable (the default for every pid).
    void set_focused_window(std::int32_t pid, std::optional<FocusedWindow> window);
    void set_seconds_since(InputEvent type, double seconds);
    // The same reading for all five event types.
    void set_all_seconds_since(double seconds);
    void set_cursor(std::optional<std::pair<double, double>> position);
    void set_display_asleep(bool asleep);
    void set_screen_locked(bool locked);
    void set_accessibility_trusted(bool trusted);
    void set_screen_capture_allowed(bool allowed);
    // Result of open_address for one address; others get the default (true).
    void set_open_result(const std::string& address, bool ok);
    void set_default_open_result(bool ok);
    // Whether the desktop has settings panes (by default it has, at pane_addresses()).
    void set_privacy_settings_panes(bool present);
    // The scripted reading of the window in front (by default there is none).
    void set_scripted_front_window(std::optional<ScriptedFrontWindow> window);
    // A change calls the capabilities listener, on the caller's thread, as a late source would.
    void set_session_capabilities(SessionCapabilities capabilities);
    // What enable_window_tracking answers (by default: done).
    void set_window_tracking_result(std::expected<void, std::string> result);

    // ---- what was asked -----------------------------------------------------------------
    std::size_t accessibility_prompts() const;  // accessibility_trusted(true) calls
    std::size_t accessibility_checks() const;   // accessibility_trusted(false) calls
    std::size_t screen_capture_requests() const;
    std::vector<std::string> opened_addresses() const;  // in call order
    std::size_t screen_locked_reads() const;
    std::size_t focused_window_calls() const;
    std::size_t window_list_calls() const;
    std::size_t scripted_front_window_calls() const;
    std::size_t shutdowns() const;

    // ---- Desktop ------------------------------------------------------------------------
    std::optional<FrontApplication> frontmost_application() override;
    std::optional<std::vector<WindowEntry>> window_list() override;
    std::optional<FocusedWindow> focused_window(std::int32_t pid) override;
    std::optional<ScriptedFrontWindow> scripted_front_window() override;
    double seconds_since_last_event(InputEvent type) override;
    std::optional<std::pair<double, double>> cursor_position() override;
    bool display_asleep() override;
    bool screen_locked() override;
    bool accessibility_trusted(bool prompt) override;
    bool screen_capture_allowed() override;
    void request_screen_capture() override;
    std::optional<SettingsPaneAddresses> privacy_settings_pane(
        PrivacyPermission permission) override;
    SessionCapabilities session_capabilities() override;
    void set_capabilities_listener(std::function<void()> listener) override;
    std::expected<void, std::string> enable_window_tracking() override;
    bool open_address(std::string_view address) override;
    void shutdown() override;

  private:
    mutable std::mutex mutex_;
    std::optional<FrontApplication> frontmost_;
    std::optional<std::vector<WindowEntry>> windows_;
    std::map<std::int32_t, FocusedWindow> focused_;
    std::optional<ScriptedFrontWindow> scripted_;
    std::map<InputEvent, double> seconds_since_;
    std::optional<std::pair<double, double>> cursor_;
    bool asleep_ = false;
    bool locked_ = false;
    bool trusted_ = false;
    bool capture_allowed_ = false;
    std::map<std::string, bool, std::less<>> open_results_;
    bool default_open_result_ = true;
    bool panes_ = true;
    SessionCapabilities capabilities_;
    std::function<void()> capabilities_listener_;
    std::expected<void, std::string> window_tracking_result_;

    std::size_t prompts_ = 0;
    std::size_t checks_ = 0;
    std::size_t capture_requests_ = 0;
    std::vector<std::string> opened_;
    std::size_t locked_reads_ = 0;
    std::size_t focused_calls_ = 0;
    std::size_t window_list_calls_ = 0;
    std::size_t scripted_calls_ = 0;
    std::size_t shutdowns_ = 0;
};

}  // namespace platform::fake
