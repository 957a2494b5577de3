// Guarded extraction of an archive into the staging directory: every entry lands under the
// staging directory as a plain file or directory, whatever its name or recorded type says.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_set>
#include <vector>

#include "mirt/bundle_manager/fs_ops.hpp"
#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/bundle_manager/zip_reader.hpp"
#include "mirt/support/os_error.hpp"
#include "mirt/support/unique_fd.hpp"

namespace mirt::bundle_manager {
namespace {

constexpr std::size_t COPY_BUFFER_BYTES = 1 << 20;
constexpr std::uint32_t DEFAULT_MODE = 0644;
constexpr std::uint32_t HELPER_MODE = 0755;
constexpr std::string_view HELPER_NAME = "spawn-helper";

// `base` joined with the entry name, or none when the name is absolute or has a ".." component.
// "." and empty components are dropped, so the result lies under `base` by construction; the
// component-wise prefix check keeps that true whatever the joining does.
std::optional<std::filesystem::path> safe_target(const std::filesystem::path& base,
                                                 std::string_view name) {
    if (name.starts_with('/')) return std::nullopt;
    std::filesystem::path out = base;
    for (std::size_t start = 0; start <= name.size();) {
        auto end = std::min(name.find('/', start), name.size());
        auto part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= part;
        start = end + 1;
    }
    auto [b, o] = std::mismatch(base.begin(), base.end(), out.begin(), out.end());
    if (b != base.end()) return std::nullopt;
    return out;
}

std::expected<void, std::string> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        auto n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(support::last_os_error());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

class Extractor {
  public:
    explicit Extractor(std::filesystem::path base)
        : base_(std::move(base)), buffer_(COPY_BUFFER_BYTES) {}

    std::expected<void, std::string> entry(ZipArchive& archive, std::uint64_t index);

  private:
    std::expected<void, std::string> ensure_dir(const std::filesystem::path& dir);
    std::expected<void, std::string> write_file(ZipEntry& entry, const std::filesystem::path& out);
    std::expected<void, std::string> copy(ZipEntry& entry, int fd);

    std::filesystem::path base_;
    std::vector<char> buffer_;
    std::unordered_set<std::string> known_dirs_;  // created or found during this extraction
};

std::expected<void, std::string> Extractor::entry(ZipArchive& archive, std::uint64_t index) {
    auto entry = archive.open_entry(index);
    if (!entry) return std::unexpected("zip entry: " + entry.error());
    auto name = entry->name();
    if (!name) return std::unexpected("zip entry name: " + name.error());
    auto out = safe_target(base_, *name);
    if (!out) return std::unexpected("zip slip rejected: " + *name);
    if (entry->is_dir()) {
        if (auto made = ensure_dir(*out); !made) return std::unexpected("mkdir: " + made.error());
        return {};
    }
    if (auto made = ensure_dir(out->parent_path()); !made) {
        return std::unexpected("mkdir parent: " + made.error());
    }
    return write_file(*entry, *out);
}

std::expected<void, std::string> Extractor::ensure_dir(const std::filesystem::path& dir) {
    if (known_dirs_.contains(dir.native())) return {};
    if (auto made = make_dirs(dir); !made) return made;
    known_dirs_.insert(dir.native());
    return {};
}

std::expected<void, std::string> Extractor::write_file(ZipEntry& entry,
                                                       const std::filesystem::path& out) {
    // O_NOFOLLOW: a name already taken by a symbolic link is never written through.
    support::UniqueFd fd(
        ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return std::unexpected("create file: " + support::last_os_error());
    if (auto copied = copy(entry, fd.get()); !copied) {
        return std::unexpected("extract file: " + copied.error());
    }
    std::uint32_t mode = entry.unix_mode().value_or(DEFAULT_MODE);
    if (out.filename().native() == HELPER_NAME) mode |= HELPER_MODE;
    // Permission bits only: set-user-ID, set-group-ID and sticky bits from an archive are dropped.
    if (::fchmod(fd.get(), mode & 0777) != 0) {
        return std::unexpected(
            fmt::format("chmod {}: {}", path_text(out), support::last_os_error()));
    }
    if (::close(fd.release()) != 0) {
        return std::unexpected("extract file: " + support::last_os_error());
    }
    return {};
}

std::expected<void, std::string> Extractor::copy(ZipEntry& entry, int fd) {
    for (;;) {
        auto n = entry.read(buffer_);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return {};
        if (auto written = write_all(fd, buffer_.data(), *n); !written) return written;
    }
}

}  // namespace

std::expected<void, std::string> extract_zip_secure(std::span<const std::uint8_t> archive,
                                                    const std::filesystem::path& staging) {
    auto zip = ZipArchive::open(archive);
    if (!zip) return std::unexpected("zip open: " + zip.error());
    std::error_code ec;
    auto base = std::filesystem::canonical(staging, ec);
    if (ec) base = staging;
    Extractor extractor(std::move(base));
    for (std::uint64_t i = 0, count = zip->entry_count(); i < count; ++i) {
        if (auto done = extractor.entry(*zip, i); !done) return done;
    }
    return {};
}

}  // namespace mirt::bundle_manager
