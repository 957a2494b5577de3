#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "mirt/api_bridge.hpp"
#include "mirt/api_bridge/internal.hpp"
#include "support/atomic_file.hpp"
#include "support/os_error.hpp"
#include "support/utf8.hpp"

namespace mirt::api_bridge {
namespace {

constexpr std::size_t TAIL_LINES = 12;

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

namespace detail {

std::expected<ServerLog, std::string> open_server_log(const std::filesystem::path& app_data) {
    auto dir = app_data / "logs";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("create logs dir: " + support::os_error_text(ec));
    ServerLog log{dir / "server.log", {}, {}};
    log.out.reset(::open(log.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!log.out) return std::unexpected("create server log: " + support::last_os_error());
    log.err.reset(::fcntl(log.out.get(), F_DUPFD_CLOEXEC, 0));
    if (!log.err) return std::unexpected("clone server log: " + support::last_os_error());
    return log;
}

}  // namespace detail
}  // namespace mirt::api_bridge
