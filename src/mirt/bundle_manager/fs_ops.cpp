#include "mirt/bundle_manager/fs_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_error.hpp"
#include "support/unique_fd.hpp"

namespace mirt::bundle_manager {
namespace {

bool is_real_directory(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir that counts an existing directory as success.
int make_one(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    int err = errno;
    if (err == EEXIST && is_real_directory(dir)) return 0;
    return err;
}

}  // namespace

std::expected<void, std::string> make_dirs(const std::filesystem::path& dir) {
    int err = make_one(dir);
    if (err == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
        if (auto parent = make_dirs(dir.parent_path()); !parent) return parent;
        err = make_one(dir);
    }
    if (err != 0) return std::unexpected(support::os_error_text(err));
    return {};
}

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(support::last_os_error());
    if (S_ISLNK(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) return std::unexpected(support::last_os_error());
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(support::os_error_text(ENOTDIR));
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return std::unexpected(support::os_error_text(ec));
    return {};
}

std::expected<void, std::string> sync_dir(const std::filesystem::path& dir) {
    support::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) return std::unexpected(support::last_os_error());
    return {};
}

}  // namespace mirt::bundle_manager
