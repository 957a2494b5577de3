#include "support/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_error.hpp"
#include "support/unique_fd.hpp"

namespace mirt::support {

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    // Checked and changed through one descriptor: nothing can be swapped in between.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_os_error());
    if (info.st_uid != ::geteuid()) return std::unexpected(os_error_text(EPERM));
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace mirt::support
