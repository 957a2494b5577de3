#pragma once
// A private headless Wayland session for end-to-end tests: sway with the headless backend and
// the pixman renderer, as an unprivileged user (sway refuses root), in a runtime directory of
// its own. Tests talk to it with swaymsg, type into it with wtype and open windows with foot;
// everything started here is stopped by process id.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "e2e/xvfb_harness.hpp"

namespace mirt::test {

// Whether sway, swaymsg, wtype and foot are installed; tests needing them skip when not.
bool sway_available();

class SwaySession {
  public:
    static std::expected<std::unique_ptr<SwaySession>, std::string> start();
    ~SwaySession();

    // The display name in the runtime directory, e.g. "wayland-1".
    const std::string& display() const { return display_; }
    // The display's socket as an absolute path, which needs no XDG_RUNTIME_DIR.
    std::string socket_path() const { return (runtime_.path() / display_).string(); }
    // Ends the compositor now.
    void stop() { sway_.stop(); }
    // XDG_RUNTIME_DIR, WAYLAND_DISPLAY and SWAYSOCK of this session; no X display.
    EnvOverrides env() const;
    std::expected<CommandResult, std::string> run(const std::vector<std::string>& argv) const;
    std::expected<ChildProcess, std::string> launch(const std::vector<std::string>& argv,
                                                    const EnvOverrides& extra = {}) const;
    // A foot terminal with this app id and title, running sleep; its id is seen once mapped.
    std::expected<ChildProcess, std::string> open_window(const std::string& app_id,
                                                         const std::string& title) const;
    // The app id of the focused window per `swaymsg -t get_tree`; empty when none is.
    std::string focused_app_id() const;
    // Whether a window with this app id is in the tree.
    bool has_window(const std::string& app_id) const;
    // Focuses the window with this app id.
    bool focus(const std::string& app_id) const;

  private:
    SwaySession() = default;
    TempDir runtime_;
    std::string display_;
    std::string ipc_socket_;
    ChildProcess sway_;
};

}  // namespace mirt::test
