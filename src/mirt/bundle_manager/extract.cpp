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
#include <set>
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

// What one pass over the names finds before anything is written, when the entries can be
// written in any order with the same result (every name is valid and safe, no file is written
// twice, no file stands where another entry needs a folder).
struct Plan {
    std::set<std::string> folders;     // every folder the entries need; parents sort first
    std::vector<std::uint64_t> order;  // every entry, those of one folder together
};

std::optional<Plan> plan(const ZipArchive& zip, const std::filesystem::path& base) {
    const auto count = zip.entry_count();
    std::unordered_set<std::string> files;
    std::vector<std::pair<std::string, std::uint64_t>> by_folder;
    by_folder.reserve(count);
    Plan plan;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto name = zip.name(i);
        if (!name) return std::nullopt;
        auto out = safe_target(base, *name);
        if (!out) return std::nullopt;
        const bool is_dir = zip.is_dir(i);
        auto dir = is_dir ? *out : out->parent_path();
        if (!is_dir && !files.insert(out->native()).second) return std::nullopt;
        by_folder.emplace_back(dir.native(), i);
        for (; dir != base && dir.has_relative_path(); dir = dir.parent_path()) {
            if (!plan.folders.insert(dir.native()).second) break;
        }
    }
    if (std::ranges::any_of(files,
                            [&](const std::string& f) { return plan.folders.contains(f); })) {
        return std::nullopt;
    }
    std::ranges::stable_sort(by_folder, {}, &std::pair<std::string, std::uint64_t>::first);
    plan.order.reserve(count);
    for (const auto& [folder, index] : by_folder) plan.order.push_back(index);
    return plan;
}

// Creates each folder of the plan once, parents before children.
std::expected<void, std::string> make_folders(const Plan& plan) {
    for (const auto& folder : plan.folders) {
        if (::mkdir(folder.c_str(), 0777) == 0) continue;
        // The staging directory is fresh, but a folder may be a parent of `base` (base "/").
        if (auto made = make_dirs(folder); !made) return std::unexpected("mkdir: " + made.error());
    }
    return {};
}

class Extractor {
  public:
    // `made`: folders that exist already.
    Extractor(const ZipArchive& zip, std::filesystem::path base, const std::set<std::string>& made,
              Budget& budget, const Flushing& flush)
        : zip_(zip), base_(std::move(base)), made_(made), budget_(budget), flush_(flush) {}

    std::expected<void, std::string> entry(std::uint64_t index);

  private:
    std::expected<void, std::string> ensure_dir(const std::filesystem::path& dir);
    std::expected<int, std::string> folder_fd(const std::filesystem::path& dir);
    std::expected<void, std::string> write_file(std::uint64_t index, const ContentInfo& info,
                                                const std::filesystem::path& out);
    std::expected<void, std::string> write_content(std::uint64_t index, const ContentInfo& info,
                                                   int fd);
    std::expected<void, std::string> copy(std::uint64_t index, int fd);

    const ZipArchive& zip_;
    std::filesystem::path base_;
    const std::set<std::string>& made_;
    Budget& budget_;
    const Flushing& flush_;
    WholeEntry whole_;
    std::vector<char> buffer_;
    std::unordered_set<std::string> known_dirs_;  // created or found during this extraction
    std::string folder_;                          // the folder `folder_fd_` is open on
    support::UniqueFd folder_fd_;
};

std::expected<void, std::string> Extractor::entry(std::uint64_t index) {
    auto info = zip_.content_info(index);
    if (!info) return std::unexpected("zip entry: " + info.error());
    auto name = zip_.name(index);
    if (!name) return std::unexpected("zip entry name: " + name.error());
    auto out = safe_target(base_, *name);
    if (!out) return std::unexpected("zip slip rejected: " + support::escape_controls(*name));
    if (zip_.is_dir(index)) {
        if (auto made = ensure_dir(*out); !made) return std::unexpected("mkdir: " + made.error());
        return {};
    }
    if (auto made = ensure_dir(out->parent_path()); !made) {
        return std::unexpected("mkdir parent: " + made.error());
    }
    return write_file(index, *info, *out);
}

std::expected<void, std::string> Extractor::ensure_dir(const std::filesystem::path& dir) {
    if (made_.contains(dir.native()) || known_dirs_.contains(dir.native())) return {};
    if (auto made = make_dirs(dir); !made) return made;
    known_dirs_.insert(dir.native());
    return {};
}

// The folder a file is created in, held open while the files of one folder follow each other.
std::expected<int, std::string> Extractor::folder_fd(const std::filesystem::path& dir) {
    if (folder_fd_ && folder_ == dir.native()) return folder_fd_.get();
    folder_fd_.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder_fd_) return std::unexpected("open folder: " + support::last_os_error());
    folder_ = dir.native();
    return folder_fd_.get();
}

std::expected<void, std::string> Extractor::write_file(std::uint64_t index, const ContentInfo& info,
                                                       const std::filesystem::path& out) {
    auto dir = folder_fd(out.parent_path());
    if (!dir) return std::unexpected(dir.error());
    // O_NOFOLLOW: a name already taken by a symbolic link is never written through.
    support::UniqueFd fd(::openat(*dir, out.filename().c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return std::unexpected("create file: " + support::last_os_error());
    if (auto written = write_content(index, info, fd.get()); !written) return written;
    std::uint32_t mode = zip_.unix_mode(index).value_or(DEFAULT_MODE) & MODE_MASK;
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

std::expected<void, std::string> Extractor::write_content(std::uint64_t index,
                                                          const ContentInfo& info, int fd) {
    if (!WholeEntry::fits(info)) return copy(index, fd);
    auto stored = zip_.stored_bytes(index);
    if (!stored) return std::unexpected("zip entry: " + stored.error());
    auto content = whole_.read(*stored, info);
    if (!content) return std::unexpected("extract file: " + content.error());
    if (!budget_.take(content->size())) return std::unexpected(too_large(budget_.limit));
    auto written = write_all(fd, reinterpret_cast<const char*>(content->data()), content->size());
    if (!written) return std::unexpected("extract file: " + written.error());
    return {};
}

// Streams an entry too large to hold whole, checked as it goes.
std::expected<void, std::string> Extractor::copy(std::uint64_t index, int fd) {
    auto entry = zip_.open_entry(index);
    if (!entry) return std::unexpected("zip entry: " + entry.error());
    buffer_.resize(COPY_BUFFER_BYTES);
    for (;;) {
        auto n = entry->read(buffer_);
        if (!n) return std::unexpected("extract file: " + n.error());
        if (*n == 0) return {};
        if (!budget_.take(*n)) return std::unexpected(too_large(budget_.limit));
        if (auto written = write_all(fd, buffer_.data(), *n); !written) {
            return std::unexpected("extract file: " + written.error());
        }
    }
}

std::expected<void, std::string> extract_in_order(const ZipArchive& zip,
                                                  const std::filesystem::path& base, Budget& budget,
                                                  const Flushing& flush) {
    const std::set<std::string> none;
    Extractor extractor(zip, base, none, budget, flush);
    for (std::uint64_t i = 0, count = zip.entry_count(); i < count; ++i) {
        if (auto done = extractor.entry(i); !done) return done;
    }
    return {};
}

// The planned entries, their folders made first, on `workers` threads that take them in the
// plan's order from a shared counter. After a failure every entry before it in the archive is
// still done and none after it is started, so the error reported is the one the first failing
// entry gives, as in order.
std::expected<void, std::string> extract_planned(const ZipArchive& zip, const Plan& plan,
                                                 const std::filesystem::path& base, Budget& budget,
                                                 const Flushing& flush, unsigned workers) {
    if (auto made = make_folders(plan); !made) return made;
    std::atomic<std::size_t> next{0};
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
            Extractor extractor(zip, base, plan.folders, budget, flush);
            for (auto k = next++; k < plan.order.size(); k = next++) {
                const auto i = plan.order[k];
                if (i > first_failure.load()) continue;
                if (auto done = extractor.entry(i); !done) fail(i, done.error());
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
        if (size > limits.max_total_bytes - total) {
            return std::unexpected(too_large(limits.max_total_bytes));
        }
        total += size;
    }
    return {};
}

}  // namespace

std::expected<void, std::string> extract_zip_secure(std::span<const std::uint8_t> archive,
                                                    const std::filesystem::path& staging,
                                                    const ExtractLimits& limits,
                                                    const std::optional<Flushing>& flushing) {
    auto zip = ZipArchive::open(archive);
    if (!zip) return std::unexpected("zip open: " + zip.error());
    if (auto fits = check_declared(*zip, limits); !fits) return fits;
    std::error_code ec;
    auto base = std::filesystem::canonical(staging, ec);
    if (ec) base = staging;
    // Everything written reaches the disk before a pointer can name it: a power cut must not
    // leave a truncated file or a missing entry.
    auto method = flushing ? flushing->method : flush_method_at(base);
    if (!method) return std::unexpected(method.error());
    const Flushing flush{*method, flushing ? flushing->seen : nullptr};
    const auto count = zip->entry_count();
    const unsigned workers = std::min(std::thread::hardware_concurrency(), MAX_WORKERS);
    Budget budget{limits.max_total_bytes};
    auto planned = count < PARALLEL_MIN_ENTRIES ? std::nullopt : plan(*zip, base);
    auto extracted =
        planned ? extract_planned(*zip, *planned, base, budget, flush, std::max(workers, 1u))
                : extract_in_order(*zip, base, budget, flush);
    if (!extracted) return extracted;
    return flush_tree(flush, base);
}

}  // namespace mirt::bundle_manager
