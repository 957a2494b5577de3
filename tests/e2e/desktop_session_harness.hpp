#pragma once
// A private headless KDE or GNOME compositor for end-to-end tests: kwin_wayland on its virtual
// framebuffer, or mutter or the whole GNOME Shell headless with one virtual monitor, run as the
// unprivileged user in a runtime directory of its own, with a session bus of its own that the
// test (root) shares. GNOME Shell also gets a system bus of its own (it dies without one) and
// a home whose settings (GSettings' keyfile backend) turn on the extensions it is given.
// Everything started here is stopped by process id.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/xvfb_harness.hpp"

namespace mirt::test {

enum class HeadlessDesktop { kwin, mutter, gnome_shell };

// Whether the compositor is installed; tests skip when it is not.
bool headless_desktop_available(HeadlessDesktop which);

class DesktopSession {
  public:
    struct Options {
        // GNOME Shell: extension folders (named by uuid) installed in the user's home, and the
        // uuids turned on in its settings (installed ones or the system's).
        std::vector<std::filesystem::path> install_extensions;
        std::vector<std::string> enable_extensions;
        // Off: start() returns once the display's socket exists, while the compositor is still
        // starting up (as at login, where applications start beside the desktop); wait_started()
        // then waits for the rest.
        bool wait_started = true;
    };
    static std::expected<std::unique_ptr<DesktopSession>, std::string> start(HeadlessDesktop which,
                                                                             Options options);
    static std::expected<std::unique_ptr<DesktopSession>, std::string> start(
        HeadlessDesktop which) {
        return start(which, {});
    }
    ~DesktopSession();

    // The user's runtime directory, which holds the display's socket.
    const std::filesystem::path& runtime_dir() const { return runtime_; }
    // The display's name in it.
    const std::string& display() const { return display_; }
    // The user's data folder (GNOME Shell's sessions only hold anything there).
    std::filesystem::path data_home() const { return runtime_ / ".local" / "share"; }
    // The display's socket as an absolute path.
    std::string socket_path() const { return (runtime_ / display_).string(); }
    // The session bus the compositor serves its D-Bus interfaces on.
    std::string bus_address() const { return bus_->address(); }
    // Ends the compositor now; the bus stays.
    void stop() { compositor_.stop(); }
    // Ends it and starts a new one on the same display name and bus; why not, on failure.
    std::optional<std::string> restart();
    // Waits until the compositor serves its D-Bus interfaces (GNOME Shell: and has left its
    // overview); why not, on failure.
    std::optional<std::string> wait_started();
    // What the compositor wrote so far, for failure messages.
    std::string log() const { return read_text(root_.path() / "compositor.log"); }
    // A Wayland client of this session (run as root, which may reach the user's socket).
    std::expected<ChildProcess, std::string> launch(const std::vector<std::string>& argv) const;

  private:
    DesktopSession() = default;
    std::optional<std::string> spawn();
    HeadlessDesktop which_ = HeadlessDesktop::kwin;
    TempDir root_;  // the runtime directory, and for KWin a copy of its program
    std::filesystem::path runtime_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<PrivateBus> system_bus_;  // GNOME Shell only
    std::string display_;
    bool wait_started_ = true;
    ChildProcess compositor_;
};

}  // namespace mirt::test
