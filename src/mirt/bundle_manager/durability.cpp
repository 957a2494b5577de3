#include "mirt/bundle_manager/durability.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

#include "support/os_error.hpp"
#include "support/unique_fd.hpp"

namespace mirt::bundle_manager {
namespace {

// The type /proc/self/mountinfo gives the mount of device `dev` ("virtiofs", "fuse.sshfs"), or
// empty when no line names it. Fields: id parent major:minor root point options [tags] - type ...
std::string mount_type(dev_t dev) {
    std::ifstream in("/proc/self/mountinfo");
    const std::string device = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    for (std::string line; std::getline(in, line);) {
        auto first = line.find(' ');
        auto second = line.find(' ', first + 1);
        auto third = line.find(' ', second + 1);
        if (third == std::string::npos) continue;
        if (line.compare(second + 1, third - second - 1, device) != 0) continue;
        auto separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        auto begin = separator + 3;
        return line.substr(begin, line.find(' ', begin) - begin);
    }
    return {};
}

std::expected<void, std::string> issue(const Flushing& flushing, FlushMethod how, int fd) {
    if (flushing.seen) flushing.seen(how, fd);
    int rc = how == FlushMethod::file_system ? ::syncfs(fd) : ::fsync(fd);
    if (rc != 0) return std::unexpected("sync: " + support::last_os_error());
    return {};
}

std::expected<void, std::string> flush_folder(const Flushing& flushing,
                                              const std::filesystem::path& dir) {
    support::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected("sync: " + support::last_os_error());
    return issue(flushing, FlushMethod::each_file, fd.get());
}

}  // namespace

FlushMethod flush_method(std::uint64_t magic, std::string_view mount_type) {
    switch (magic) {
        case TMPFS_MAGIC:
            return FlushMethod::none;
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
            return FlushMethod::file_system;
        case FUSE_SUPER_MAGIC:
            return mount_type == "virtiofs" ? FlushMethod::file_system : FlushMethod::each_file;
        default:  // eCryptfs, NFS, SMB, overlays and whatever else: nothing assumed
            return FlushMethod::each_file;
    }
}

std::expected<FlushMethod, std::string> flush_method_at(const std::filesystem::path& dir) {
    struct statfs fs {};
    struct stat st {};
    if (::statfs(dir.c_str(), &fs) != 0 || ::stat(dir.c_str(), &st) != 0) {
        return std::unexpected("statfs: " + support::last_os_error());
    }
    const auto magic = static_cast<std::uint64_t>(fs.f_type);
    return flush_method(magic, magic == FUSE_SUPER_MAGIC ? mount_type(st.st_dev) : std::string());
}

std::expected<void, std::string> flush_file(const Flushing& flushing, int fd) {
    if (flushing.method != FlushMethod::each_file) return {};
    return issue(flushing, flushing.method, fd);
}

std::expected<void, std::string> flush_tree(const Flushing& flushing,
                                            const std::filesystem::path& root) {
    switch (flushing.method) {
        case FlushMethod::none:
            return {};
        case FlushMethod::file_system: {
            support::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fd) return std::unexpected("sync: " + support::last_os_error());
            return issue(flushing, flushing.method, fd.get());
        }
        case FlushMethod::each_file:
            break;
    }
    if (auto flushed = flush_folder(flushing, root); !flushed) return flushed;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        if (auto flushed = flush_folder(flushing, it->path()); !flushed) return flushed;
    }
    if (ec) return std::unexpected("sync: " + support::os_error_text(ec));
    return {};
}

}  // namespace mirt::bundle_manager
