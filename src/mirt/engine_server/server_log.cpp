#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "mirt/engine_server.hpp"
#include "mirt/engine_server/internal.hpp"
#include "support/atomic_file.hpp"
#include "support/os_error.hpp"
#include "support/private_dir.hpp"
#include "support/utf8.hpp"

namespace mirt::engine_server {
namespace {

constexpr std::size_t TAIL_LINES = 12;
// The engine's output of one run, at most; then the file starts afresh.
constexpr std::uint64_t SERVER_LOG_LIMIT = 1 << 20;

// Lines split at "\n" or "\r\n"; a final line ending adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        if (newline == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(newline + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::string log_tail(const std::filesystem::path& log_path) {
    auto content = support::read_file(log_path);
    std::string text = content && support::is_valid_utf8(*content) ? *content : "";
    auto lines = split_lines(text);
    std::size_t first = lines.size() > TAIL_LINES ? lines.size() - TAIL_LINES : 0;
    std::string tail;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) tail.push_back('\n');
        tail.append(lines[i]);
    }
    if (!support::trim_white_space(tail).empty()) {
        return fmt::format("{}\n\n(full log: {})", tail, log_path.string());
    }
    return fmt::format("(no server output; see {})", log_path.string());
}

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        auto n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies the server's output into the log until every writer is gone. Past the limit the file
// is started afresh (as the application log is), so a chatty engine never fills the disk.
void copy_output(support::UniqueFd from, support::UniqueFd file) {
    std::vector<char> buffer(65536);
    std::uint64_t size = 0;
    for (;;) {
        auto n = ::read(from.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        auto count = static_cast<std::size_t>(n);
        if (size + count > SERVER_LOG_LIMIT && ::ftruncate(file.get(), 0) == 0) size = 0;
        if (write_all(file.get(), buffer.data(), count)) size += count;
    }
}

}  // namespace

namespace detail {

std::expected<ServerLog, std::string> open_server_log(const std::filesystem::path& app_data,
                                                      std::shared_ptr<Drain> drain) {
    auto dir = app_data / "logs";
    if (auto made = support::make_private_dir(dir); !made) {
        return std::unexpected("create logs dir: " + made.error());
    }
    ServerLog log{dir / "server.log", {}, {}};
    // The user's alone: the engine may log what it stores. Appending, so that starting the
    // file afresh moves the next write to its beginning.
    support::UniqueFd file(
        ::open(log.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
    if (!file || ::fchmod(file.get(), 0600) != 0) {
        return std::unexpected("create server log: " + support::last_os_error());
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected("create server log: " + support::last_os_error());
    }
    support::UniqueFd reader(fds[0]);
    log.out.reset(fds[1]);
    log.err.reset(::fcntl(log.out.get(), F_DUPFD_CLOEXEC, 0));
    if (!log.err) return std::unexpected("clone server log: " + support::last_os_error());
    // The copier ends by itself with the server's output; it needs no owner.
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(drain->mutex);
        generation = ++drain->started;
    }
    std::thread([reader = std::move(reader), file = std::move(file), drain = std::move(drain),
                 generation]() mutable {
        copy_output(std::move(reader), std::move(file));
        std::lock_guard lock(drain->mutex);
        drain->finished = std::max(drain->finished, generation);
        drain->changed.notify_all();
    }).detach();
    return log;
}

void drain_server_log(Drain& drain, std::chrono::milliseconds limit) {
    std::unique_lock lock(drain.mutex);
    drain.changed.wait_for(lock, limit, [&] { return drain.finished >= drain.started; });
}

}  // namespace detail
}  // namespace mirt::engine_server
