#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "support/os_error.hpp"
#include "support/unique_fd.hpp"

namespace mirt::support {
namespace {

std::expected<void, std::string> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string temporary_prefix(const std::filesystem::path& path) {
    return "." + path.filename().string() + ".tmp-";
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return path.parent_path() / (temporary_prefix(path) + std::to_string(rng() % 1000000000));
}

bool is_temporary_of(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    name.remove_prefix(prefix.size());
    return name.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view content) {
    // A writer killed mid-way leaves its temporary file behind; a name already taken (by such a
    // leftover or by a forked process drawing the same names) is skipped for a fresh one.
    std::filesystem::path temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = temporary_sibling(path);
        // The user's alone: what we keep describes the user's own installation and activity.
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) return std::unexpected(last_os_error());
    auto written = write_all(fd.get(), content);
    if (written && ::fsync(fd.get()) != 0) written = std::unexpected(last_os_error());
    if (written && ::close(fd.release()) != 0) written = std::unexpected(last_os_error());
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
        written = std::unexpected(last_os_error());
    }
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    // Make the rename itself durable; a failure here does not undo the replacement.
    UniqueFd dir(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return {};
}

void remove_stale_temporaries(const std::filesystem::path& path) {
    const auto prefix = temporary_prefix(path);
    std::error_code ec;
    std::filesystem::directory_iterator it(path.parent_path().empty() ? "." : path.parent_path(),
                                           ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (is_temporary_of(it->path().filename().native(), prefix) &&
            it->symlink_status(type_ec).type() == std::filesystem::file_type::regular) {
            ::unlink(it->path().c_str());
        }
    }
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace mirt::support
