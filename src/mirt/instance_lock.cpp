#include "mirt/instance_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "support/json.hpp"
#include "support/os_error.hpp"
#include "support/private_dir.hpp"

namespace mirt::instance {
namespace {

using namespace std::chrono_literals;
using support::last_os_error;
using support::UniqueFd;

// How long a later launch waits for the holder to write its record (it does so right after
// taking the lock and opening its hand-over channel).
constexpr auto RECORD_PATIENCE = 2s;
constexpr auto RECORD_POLL = 50ms;
constexpr std::size_t RECORD_LIMIT = 4096;

std::expected<UniqueFd, std::string> open_lock_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(fmt::format("open {}: {}", path.string(), last_os_error()));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) {
        return std::unexpected(fmt::format("{} belongs to another user", path.string()));
    }
    return fd;
}

bool alive(int pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The holder's record once it is whole and names a living process: a record left by an
// earlier holder that is gone is not this holder's.
std::optional<Holder> read_record(int fd) {
    std::string text(RECORD_LIMIT, '\0');
    ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    auto json = support::parse_json_strict(text);
    if (!json || !json->is_object()) return std::nullopt;
    auto pid = support::member_if<std::int64_t>(*json, "pid");
    auto hand_over = support::member_if<std::string>(*json, "handOver");
    if (!pid || !hand_over) return std::nullopt;
    int value = static_cast<int>(*pid);
    if (!alive(value)) return std::nullopt;
    return Holder{value, std::move(*hand_over)};
}

Holder wait_for_record(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + RECORD_PATIENCE;
    for (;;) {
        if (auto holder = read_record(fd)) return *holder;
        if (std::chrono::steady_clock::now() >= deadline) return Holder{};
        std::this_thread::sleep_for(RECORD_POLL);
    }
}

}  // namespace

std::expected<void, std::string> InstanceLock::record(std::string_view hand_over) {
    support::Json json = support::Json::object();
    json["pid"] = static_cast<int>(::getpid());
    json["handOver"] = hand_over;
    const std::string text = support::dump_compact(json) + "\n";
    if (::ftruncate(fd_.get(), 0) != 0 ||
        ::pwrite(fd_.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        return std::unexpected("write the instance record: " + last_os_error());
    }
    return {};
}

std::expected<Claim, std::string> claim(const std::filesystem::path& data_dir) {
    if (auto made = support::make_private_dir(data_dir); !made) {
        return std::unexpected(fmt::format("{}: {}", data_dir.string(), made.error()));
    }
    auto fd = open_lock_file(data_dir / LOCK_FILE);
    if (!fd) return std::unexpected(fd.error());
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) {
        // What an earlier holder wrote is not ours to show.
        (void)!::ftruncate(fd->get(), 0);
        return Claim{InstanceLock(std::move(*fd))};
    }
    if (errno != EWOULDBLOCK) return std::unexpected("flock: " + last_os_error());
    return Claim{wait_for_record(fd->get())};
}

std::string already_running(const Holder& holder) {
    return fmt::format("Mirt is already running (pid {})",
                       holder.pid ? std::to_string(*holder.pid) : "unknown");
}

}  // namespace mirt::instance
