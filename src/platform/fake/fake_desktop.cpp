#include "platform/fake/fake_desktop.hpp"

namespace platform::fake {

namespace {
// Readings of a desktop nobody has touched for a long while.
constexpr double untouched_seconds = 100000.0;
}  // namespace

FakeDesktop::FakeDesktop() : cursor_(std::pair{0.0, 0.0}) {
    set_all_seconds_since(untouched_seconds);
}

void FakeDesktop::set_frontmost(std::optional<FrontApplication> app) {
    std::lock_guard lock(mutex_);
    frontmost_ = std::move(app);
}

void FakeDesktop::set_window_list(std::optional<std::vector<WindowEntry>> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
}

void FakeDesktop::set_focused_window(std::int32_t pid, std::optional<FocusedWindow> window) {
    std::lock_guard lock(mutex_);
    if (window) {
        focused_[pid] = std::move(*window);
    } else {
        focused_.erase(pid);
    }
}

void FakeDesktop::set_seconds_since(InputEvent type, double seconds) {
    std::lock_guard lock(mutex_);
    seconds_since_[type] = seconds;
}

void FakeDesktop::set_all_seconds_since(double seconds) {
    std::lock_guard lock(mutex_);
    for (auto type : {InputEvent::key_down, InputEvent::mouse_moved, InputEvent::left_mouse_down,
                      InputEvent::right_mouse_down, InputEvent::scroll_wheel}) {
        seconds_since_[type] = seconds;
    }
}

void FakeDesktop::set_cursor(std::optional<std::pair<double, double>> position) {
    std::lock_guard lock(mutex_);
    cursor_ = position;
}

void FakeDesktop::set_display_asleep(bool asleep) {
    std::lock_guard lock(mutex_);
    asleep_ = asleep;
}

void FakeDesktop::set_screen_locked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

void FakeDesktop::set_accessibility_trusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void FakeDesktop::set_screen_capture_allowed(bool allowed) {
    std::lock_guard lock(mutex_);
    capture_allowed_ = allowed;
}

void FakeDesktop::set_open_result(const std::string& address, bool ok) {
    std::lock_guard lock(mutex_);
    open_results_[address] = ok;
}

void FakeDesktop::set_default_open_result(bool ok) {
    std::lock_guard lock(mutex_);
    default_open_result_ = ok;
}

void FakeDesktop::set_session_capabilities(SessionCapabilities capabilities) {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        if (capabilities_ == capabilities) return;
        capabilities_ = std::move(capabilities);
        listener = capabilities_listener_;
    }
    if (listener) listener();
}

void FakeDesktop::set_window_tracking_result(std::expected<void, std::string> result) {
    std::lock_guard lock(mutex_);
    window_tracking_result_ = std::move(result);
}

std::size_t FakeDesktop::accessibility_prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

std::size_t FakeDesktop::accessibility_checks() const {
    std::lock_guard lock(mutex_);
    return checks_;
}

std::size_t FakeDesktop::screen_capture_requests() const {
    std::lock_guard lock(mutex_);
    return capture_requests_;
}

std::vector<std::string> FakeDesktop::opened_addresses() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::size_t FakeDesktop::screen_locked_reads() const {
    std::lock_guard lock(mutex_);
    return locked_reads_;
}

std::size_t FakeDesktop::focused_window_calls() const {
    std::lock_guard lock(mutex_);
    return focused_calls_;
}

std::size_t FakeDesktop::window_list_calls() const {
    std::lock_guard lock(mutex_);
    return window_list_calls_;
}

std::optional<FrontApplication> FakeDesktop::frontmost_application() {
    std::lock_guard lock(mutex_);
    return frontmost_;
}

std::size_t FakeDesktop::scripted_front_window_calls() const {
    std::lock_guard lock(mutex_);
    return scripted_calls_;
}

std::optional<std::vector<WindowEntry>> FakeDesktop::window_list() {
    std::lock_guard lock(mutex_);
    ++window_list_calls_;
    return windows_;
}

std::optional<ScriptedFrontWindow> FakeDesktop::scripted_front_window() {
    std::lock_guard lock(mutex_);
    ++scripted_calls_;
    return scripted_;
}

std::optional<FocusedWindow> FakeDesktop::focused_window(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    ++focused_calls_;
    auto it = focused_.find(pid);
    if (it == focused_.end()) return std::nullopt;
    return it->second;
}

double FakeDesktop::seconds_since_last_event(InputEvent type) {
    std::lock_guard lock(mutex_);
    return seconds_since_.at(type);
}

std::optional<std::pair<double, double>> FakeDesktop::cursor_position() {
    std::lock_guard lock(mutex_);
    return cursor_;
}

bool FakeDesktop::display_asleep() {
    std::lock_guard lock(mutex_);
    return asleep_;
}

bool FakeDesktop::screen_locked() {
    std::lock_guard lock(mutex_);
    ++locked_reads_;
    return locked_;
}

bool FakeDesktop::accessibility_trusted(bool prompt) {
    std::lock_guard lock(mutex_);
    ++(prompt ? prompts_ : checks_);
    return trusted_;
}

bool FakeDesktop::screen_capture_allowed() {
    std::lock_guard lock(mutex_);
    return capture_allowed_;
}

void FakeDesktop::request_screen_capture() {
    std::lock_guard lock(mutex_);
    ++capture_requests_;
}

void FakeDesktop::set_privacy_settings_panes(bool present) {
    std::lock_guard lock(mutex_);
    panes_ = present;
}

void FakeDesktop::set_scripted_front_window(std::optional<ScriptedFrontWindow> window) {
    std::lock_guard lock(mutex_);
    scripted_ = std::move(window);
}

SettingsPaneAddresses FakeDesktop::pane_addresses(PrivacyPermission permission) {
    std::string name =
        permission == PrivacyPermission::accessibility ? "accessibility" : "screen-recording";
    return {"settings:" + name, "old-settings:" + name};
}

std::optional<SettingsPaneAddresses> FakeDesktop::privacy_settings_pane(
    PrivacyPermission permission) {
    std::lock_guard lock(mutex_);
    if (!panes_) return std::nullopt;
    return pane_addresses(permission);
}

SessionCapabilities FakeDesktop::session_capabilities() {
    std::lock_guard lock(mutex_);
    return capabilities_;
}

void FakeDesktop::set_capabilities_listener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    capabilities_listener_ = std::move(listener);
}

std::expected<void, std::string> FakeDesktop::enable_window_tracking() {
    std::lock_guard lock(mutex_);
    return window_tracking_result_;
}

bool FakeDesktop::open_address(std::string_view address) {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(address);
    auto it = open_results_.find(address);
    return it == open_results_.end() ? default_open_result_ : it->second;
}

void FakeDesktop::shutdown() {
    std::lock_guard lock(mutex_);
    ++shutdowns_;
}

std::size_t FakeDesktop::shutdowns() const {
    std::lock_guard lock(mutex_);
    return shutdowns_;
}

}  // namespace platform::fake
