#pragma once
// One running instance per user, without a session bus: a Unix-domain socket guarded by flock
// on a lock file beside it. The holder of the lock listens; a later launch connects, sends
// "activate" and ends. Both sides check that the other end belongs to the same user.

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
    // True: this process is the first and now listens (until the object goes); on_activate runs
    // on the main loop for each "activate". Also true when the lock file cannot be had (then
    // `holder` stays empty). False: another instance was told to come forward. An error:
    // another instance holds the lock but did not answer within a few seconds.
    static std::expected<bool, std::string> claim(const std::filesystem::path& socket_path,
                                                  std::function<void()> on_activate,
                                                  std::unique_ptr<SingleInstance>& holder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

  private:
    SingleInstance() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::gtk
