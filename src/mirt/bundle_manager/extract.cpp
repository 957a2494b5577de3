// Guarded extraction of an archive into the staging directory: every entry lands under the
// staging directory as a plain file or directory, whatever its name or recorded type says.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "mirt/bundle_manager/durability.hpp"
#include "mirt/bundle_manager/fs_ops.hpp"
#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/bundle_manager/whole_entry.hpp"
#include "mirt/bundle_manager/zip_reader.hpp"
#include "support/os_error.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace mirt::bundle_manager {
namespace {

constexpr std::size_t COPY_BUFFER_BYTES = 1 << 20;
constexpr std::uint32_t DEFAULT_MODE = 0644;
constexpr std::uint32_t HELPER_MODE = 0755;
// Group and others never get write permission, whatever the archive recorded.
constexpr std::uint32_t MODE_MASK = 0755;
constexpr std::string_view HELPER_NAME = "spawn-helper";
// Below this many entries, a second thread costs more than it saves.
constexpr std::uint64_t PARALLEL_MIN_ENTRIES = 64;
constexpr unsigned MAX_WORKERS = 4;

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

std::string too_large(std::uint64_t limit) {
    return fmt::format("zip bomb rejected: the entries unpack to more than {} bytes", limit);
}

// Bytes written by every worker of one extraction, against the limit on the total.
struct Budget {
    std::uint64_t limit = 0;
    std::atomic<std::uint64_t> used{0};
    bool take(std::uint64_t bytes) { return used.fetch_add(bytes) + bytes <= limit; }
};

class Extractor {
  public:
    Extractor(std::filesystem::path base, Budget& budget, FlushMethod flush)
        : base_(std::move(base)), budget_(budget), flush_(flush), buffer_(COPY_BUFFER_BYTES) {}

    std::expected<void, std::string> entry(ZipArchive& archive, std::uint64_t index);

  private:
    std::expected<void, std::string> ensure_dir(const std::filesystem::path& dir);
    std::expected<void, std::string> write_file(ZipEntry& entry, const ContentInfo& info,
                                                const std::filesystem::path& out);
    std::expected<void, std::string> write_content(ZipEntry& entry, const ContentInfo& info,
                                                   int fd);
    std::expected<void, std::string> copy(ZipEntry& entry, int fd);

    std::filesystem::path base_;
    Budget& budget_;
    FlushMethod flush_;
    WholeEntry whole_;
    std::vector<char> buffer_;
    std::unordered_set<std::string> known_dirs_;  // created or found during this extraction
};

std::expected<void, std::string> Extractor::entry(ZipArchive& archive, std::uint64_t index) {
    auto info = archive.content_info(index);
    if (!info) return std::unexpected("zip entry: " + info.error());
    auto entry =
        archive.open_entry(index, WholeEntry::fits(*info) ? Content::raw : Content::checked);
    if (!entry) return std::unexpected("zip entry: " + entry.error());
    auto name = entry->name();
    if (!name) return std::unexpected("zip entry name: " + name.error());
    auto out = safe_target(base_, *name);
    if (!out) return std::unexpected("zip slip rejected: " + support::escape_controls(*name));
    if (entry->is_dir()) {
        if (auto made = ensure_dir(*out); !made) return std::unexpected("mkdir: " + made.error());
        return {};
    }
    if (auto made = ensure_dir(out->parent_path()); !made) {
        return std::unexpected("mkdir parent: " + made.error());
    }
    return write_file(*entry, *info, *out);
}

std::expected<void, std::string> Extractor::ensure_dir(const std::filesystem::path& dir) {
    if (known_dirs_.contains(dir.native())) return {};
    if (auto made = make_dirs(dir); !made) return made;
    known_dirs_.insert(dir.native());
    return {};
}

std::expected<void, std::string> Extractor::write_file(ZipEntry& entry, const ContentInfo& info,
                                                       const std::filesystem::path& out) {
    // O_NOFOLLOW: a name already taken by a symbolic link is never written through.
    support::UniqueFd fd(
        ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return std::unexpected("create file: " + support::last_os_error());
    if (auto written = write_content(entry, info, fd.get()); !written) return written;
    std::uint32_t mode = entry.unix_mode().value_or(DEFAULT_MODE) & MODE_MASK;
    if (out.filename().native() == HELPER_NAME) mode |= HELPER_MODE;
    // Permission bits only: set-user-ID, set-group-ID and sticky bits from an archive are dropped.
    if (::fchmod(fd.get(), mode) != 0) {
        return std::unexpected(fmt::format("chmod {}: {}", support::escape_controls(path_text(out)),
                                           support::last_os_error()));
    }
    if (auto flushed = flush_file(flush_, fd.get()); !flushed) return flushed;
    if (::close(fd.release()) != 0) {
        return std::unexpected("extract file: " + support::last_os_error());
    }
    return {};
}

std::expected<void, std::string> Extractor::write_content(ZipEntry& entry, const ContentInfo& info,
                                                          int fd) {
    if (!WholeEntry::fits(info)) return copy(entry, fd);
    auto content = whole_.read(entry, info);
    if (!content) return std::unexpected("extract file: " + content.error());
    if (!budget_.take(content->size())) return std::unexpected(too_large(budget_.limit));
    auto written = write_all(fd, reinterpret_cast<const char*>(content->data()), content->size());
    if (!written) return std::unexpected("extract file: " + written.error());
    return {};
}

// Streams an entry too large to hold whole through libzip, which checks it as it goes.
std::expected<void, std::string> Extractor::copy(ZipEntry& entry, int fd) {
    for (;;) {
        auto n = entry.read(buffer_);
        if (!n) return std::unexpected("extract file: " + n.error());
        if (*n == 0) return {};
        if (!budget_.take(*n)) return std::unexpected(too_large(budget_.limit));
        if (auto written = write_all(fd, buffer_.data(), *n); !written) {
            return std::unexpected("extract file: " + written.error());
        }
    }
}

// Whether the entries can be written in any order with the same result: every name is valid and
// safe, no file is written twice, and no file stands where another entry needs a directory.
// Anything else is extracted in archive order, so that its outcome and error stay the same.
bool order_free(const ZipArchive& zip, const std::filesystem::path& base) {
    std::unordered_set<std::string> files, dirs;
    for (std::uint64_t i = 0, count = zip.entry_count(); i < count; ++i) {
        auto name = zip.name(i);
        if (!name) return false;
        auto out = safe_target(base, *name);
        if (!out) return false;
        const bool is_dir = zip.is_dir(i);
        auto dir = is_dir ? *out : out->parent_path();
        if (!is_dir && !files.insert(out->native()).second) return false;
        for (; dir != base && dir.has_relative_path(); dir = dir.parent_path()) {
            if (!dirs.insert(dir.native()).second) break;
        }
    }
    return std::none_of(files.begin(), files.end(),
                        [&](const std::string& file) { return dirs.contains(file); });
}

std::expected<void, std::string> extract_in_order(ZipArchive& zip,
                                                  const std::filesystem::path& base, Budget& budget,
                                                  FlushMethod flush) {
    Extractor extractor(base, budget, flush);
    for (std::uint64_t i = 0, count = zip.entry_count(); i < count; ++i) {
        if (auto done = extractor.entry(zip, i); !done) return done;
    }
    return {};
}

// Workers take entries in archive order from a shared counter, each with its own reader on the
// same bytes. After a failure no entry past it is started, and every entry before it is still
// done, so the error reported is the one the first failing entry gives, as in order.
std::expected<void, std::string> extract_in_parallel(std::span<const std::uint8_t> archive,
                                                     std::uint64_t count,
                                                     const std::filesystem::path& base,
                                                     Budget& budget, FlushMethod flush,
                                                     unsigned workers) {
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> first_failure{std::numeric_limits<std::uint64_t>::max()};
    std::mutex mutex;
    std::map<std::uint64_t, std::string> failures;
    auto fail = [&](std::uint64_t index, std::string text) {
        std::lock_guard lock(mutex);
        failures.emplace(index, std::move(text));
        auto seen = first_failure.load();
        while (index < seen && !first_failure.compare_exchange_weak(seen, index)) {
        }
    };
    auto work = [&]() noexcept {
        try {
            auto zip = ZipArchive::open(archive);
            if (!zip) return fail(0, "zip open: " + zip.error());
            Extractor extractor(base, budget, flush);
            for (auto i = next++; i < count && i <= first_failure.load(); i = next++) {
                if (auto done = extractor.entry(*zip, i); !done) fail(i, done.error());
            }
        } catch (const std::exception& e) {
            fail(0, e.what());
        }
    };
    std::vector<std::jthread> threads;
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
    threads.clear();
    if (!failures.empty()) return std::unexpected(failures.begin()->second);
    return {};
}

// What the central directory declares, against the limits, before anything is written.
std::expected<void, std::string> check_declared(const ZipArchive& zip,
                                                const ExtractLimits& limits) {
    const auto count = zip.entry_count();
    if (count > limits.max_entries) {
        return std::unexpected(
            fmt::format("zip bomb rejected: {} entries (at most {})", count, limits.max_entries));
    }
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto size = zip.declared_size(i);
        if (!size) return std::unexpected("zip entry: " + size.error());
        if (*size > limits.max_total_bytes - total) {
            return std::unexpected(too_large(limits.max_total_bytes));
        }
        total += *size;
    }
    return {};
}

}  // namespace

std::expected<void, std::string> extract_zip_secure(std::span<const std::uint8_t> archive,
                                                    const std::filesystem::path& staging,
                                                    const ExtractLimits& limits) {
    auto zip = ZipArchive::open(archive);
    if (!zip) return std::unexpected("zip open: " + zip.error());
    if (auto fits = check_declared(*zip, limits); !fits) return fits;
    std::error_code ec;
    auto base = std::filesystem::canonical(staging, ec);
    if (ec) base = staging;
    // Everything written reaches the disk before a pointer can name it: a power cut must not
    // leave a truncated file or a missing entry.
    auto flush = flush_method_at(base);
    if (!flush) return std::unexpected(flush.error());
    const auto count = zip->entry_count();
    const unsigned workers = std::min(std::thread::hardware_concurrency(), MAX_WORKERS);
    Budget budget{limits.max_total_bytes};
    auto extracted = workers < 2 || count < PARALLEL_MIN_ENTRIES || !order_free(*zip, base)
                         ? extract_in_order(*zip, base, budget, *flush)
                         : extract_in_parallel(archive, count, base, budget, *flush, workers);
    if (!extracted) return extracted;
    return flush_tree(*flush, base);
}

}  // namespace mirt::bundle_manager
