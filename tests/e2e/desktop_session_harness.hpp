#pragma once
// A private headless KDE or GNOME compositor for end-to-end tests: kwin_wayland on its virtual
// framebuffer or mutter headless with one virtual monitor, run as the unprivileged user in a
// runtime directory of its own, with a session bus of its own that the test (root) shares.
// Everything started here is stopped by process id.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/xvfb_harness.hpp"

namespace mirt::test {

enum class HeadlessDesktop { kwin, mutter };

// Whether the compositor is installed; tests skip when it is not.
bool headless_desktop_available(HeadlessDesktop which);

class DesktopSession {
  public:
    static std::expected<std::unique_ptr<DesktopSession>, std::string> start(HeadlessDesktop which);
    ~DesktopSession();

    // The user's runtime directory, which holds the display's socket.
    const std::filesystem::path& runtime_dir() const { return runtime_; }
    // The display's name in it.
    const std::string& display() const { return display_; }
    // The display's socket as an absolute path.
    std::string socket_path() const { return (runtime_ / display_).string(); }
    // The session bus the compositor serves its D-Bus interfaces on.
    std::string bus_address() const { return bus_->address(); }
    // Ends the compositor now; the bus stays.
    void stop() { compositor_.stop(); }
    // Ends it and starts a new one on the same display name and bus; why not, on failure.
    std::optional<std::string> restart();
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
    std::string display_;
    ChildProcess compositor_;
};

}  // namespace mirt::test
