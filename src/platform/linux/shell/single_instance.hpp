#pragma once
// The hand-over of a later launch to the running instance, without a session bus: a
// Unix-domain socket the instance listens on, guarded by flock on a lock file beside it (so
// that instances of two data folders sharing a runtime folder never take each other's socket).
// A later launch connects, sends "activate" and ends. Both sides check that the other end
// belongs to the same user; the later launch also that it is the expected process.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::gtk {

// $XDG_RUNTIME_DIR/<identifier>.sock, else <state dir>/<identifier>/run/<identifier>.sock in a
// folder of our own (mode 0700), never a shared one.
std::filesystem::path instance_socket_path(std::string_view identifier);

class SingleInstance {
  public:
    // The instance's side: listens on `socket_path` until the object goes; on_activate runs on
    // the main loop for each "activate". An error when another process holds the socket's
    // lock, or the socket cannot be made.
    static std::expected<std::unique_ptr<SingleInstance>, std::string> listen(
        const std::filesystem::path& socket_path, std::function<void()> on_activate);
    // A later launch's side: asks the instance, process `pid` listening on `socket_path`, to
    // come forward and waits a few seconds for its answer.
    static std::expected<void, std::string> hand_over(const std::filesystem::path& socket_path,
                                                      int pid);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

  private:
    SingleInstance() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gtk
