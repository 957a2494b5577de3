#pragma once
// The window in front in a GNOME session. GNOME Shell tells the focused window only to its
// extensions, so we ship one (gnome-shell-extension/): it finds our bus name and reports the
// focused window's app id, title and pid from inside the Shell, which the receiver takes only
// from the owner of org.gnome.Shell. This follows what the Shell says of the extension
// (org.gnome.Shell.Extensions: GetExtensionInfo, ExtensionStateChanged), so that the page can
// tell the user what to do, and asks the Shell to turn it on when the user wants it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/desktop/wayland/front_receiver.hpp"
#include "platform/linux/desktop/wayland/gnome_extension.hpp"

namespace platform::wayland {

class GnomeFront {
  public:
    struct Options {
        std::optional<std::string> session_bus;  // none: nothing is asked
        // The data folders an installed copy is looked for in (gnome-shell/extensions/<uuid>).
        std::vector<std::filesystem::path> data_dirs;
        std::chrono::milliseconds call_timeout{1000};
        std::chrono::milliseconds first_wait{3000};
        std::function<void()> changed;  // on a thread of ours: extension() or reporting() moved
    };
    // The data folders of this session: XDG_DATA_HOME (or ~/.local/share), then XDG_DATA_DIRS.
    static std::vector<std::filesystem::path> session_data_dirs();

    explicit GnomeFront(Options options);
    ~GnomeFront();

    // None when GNOME Shell answered; else why not.
    std::optional<std::string> failure() const { return receiver_->failure(); }
    std::optional<ReportedWindow> front() const { return receiver_->front(); }
    // Whether the extension has reported in this Shell since it last started.
    bool reporting() const { return receiver_->reporting(); }
    GnomeExtension extension() const;
    // Ends the bus work and releases our name, so that the extension reports to no one.
    void shutdown() { receiver_->shutdown(); }
    // Asks GNOME Shell to turn the extension on; why not, as text for the user.
    std::expected<void, std::string> enable();

    class Driver;

  private:
    const Options options_;
    std::shared_ptr<struct GnomeExtensionState> state_;
    std::unique_ptr<FrontReceiver> receiver_;
};

}  // namespace platform::wayland
