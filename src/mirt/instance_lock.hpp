#pragma once
// One Mirt per data folder, whatever the executable (mirt or mirt-headless) and whatever the
// session's runtime folder says: an flock on "instance.lock" in the data folder, held until the
// process ends. The holder records its pid there and, when it has a window, the address where a
// later launch may ask it to bring the window forward.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/unique_fd.hpp"

namespace mirt::instance {

inline constexpr std::string_view LOCK_FILE = "instance.lock";

// The instance that holds the lock, as its record says.
struct Holder {
    std::optional<int> pid;  // none when it never wrote a record in time
    std::string hand_over;   // where it takes hand-overs; empty: it takes none
};

class InstanceLock {
  public:
    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) noexcept = default;

    // Writes this process's record: its pid and its hand-over address (empty: none).
    std::expected<void, std::string> record(std::string_view hand_over);

  private:
    friend std::expected<std::variant<InstanceLock, Holder>, std::string> claim(
        const std::filesystem::path& data_dir);
    explicit InstanceLock(support::UniqueFd fd) : fd_(std::move(fd)) {}
    support::UniqueFd fd_;
};

// This process is the instance (the lock), or another one is (its holder).
using Claim = std::variant<InstanceLock, Holder>;

// Takes the lock of the data folder `data_dir` (made, mode 0700, when missing). An error when no
// lock can be had at all (the folder or the file cannot be made, or belongs to another user).
std::expected<Claim, std::string> claim(const std::filesystem::path& data_dir);

// "Mirt is already running (pid 4021)"; "(pid unknown)" without a record.
std::string already_running(const Holder& holder);

}  // namespace mirt::instance
