#include "mirt/bundle_manager/install.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "mirt/bundle_manager/archive_label.hpp"
#include "mirt/bundle_manager/fs_ops.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/bundle_manager/version.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"

namespace mirt::bundle_manager {
namespace {

constexpr const char* ENTRY_POINT = "server.js";

bool has_entry_point(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::is_regular_file(dir / ENTRY_POINT, ec);
}

bool exists_following_links(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The active bundle when it already is `version`, or the refusal to overwrite the directory the
// active bundle runs from; nothing when installation may go ahead.
std::optional<std::expected<Bundle, std::string>> check_active(std::string_view version,
                                                               const std::filesystem::path& dest) {
    auto active = active_bundle();
    if (!active) return std::nullopt;
    if (active->version == version && has_entry_point(active->dir)) return *active;
    auto running = final_component(active->dir);
    if (running && *running == dest.filename()) {
        return std::unexpected("refusing to replace the running bundle");
    }
    return std::nullopt;
}

// A fresh, empty staging directory; an earlier failed installation may have left one.
std::expected<std::filesystem::path, std::string> fresh_staging() {
    auto root = bundles_root();
    if (!root) return std::unexpected(root.error());
    auto staging = *root / "staging";
    if (exists_following_links(staging)) {
        if (auto removed = remove_tree(staging); !removed) {
            return std::unexpected("clear dest: " + removed.error());
        }
    }
    if (auto made = make_dirs(staging); !made)
        return std::unexpected("create dest: " + made.error());
    return staging;
}

std::expected<void, std::string> move_into_place(const std::filesystem::path& staging,
                                                 const std::filesystem::path& dest) {
    if (exists_following_links(dest)) {
        if (auto removed = remove_tree(dest); !removed) {
            return std::unexpected("clear old install: " + removed.error());
        }
    }
    if (std::rename(staging.c_str(), dest.c_str()) != 0) {
        return std::unexpected(support::last_os_error());
    }
    // The rename itself reaches the disk before a pointer names `dest`.
    if (auto synced = sync_dir(dest.parent_path()); !synced) {
        return std::unexpected("sync: " + synced.error());
    }
    return {};
}

// Unpacks into a fresh staging directory and moves it to `dest`; on any failure nothing of it
// is left behind (a partial tree could be as large as the archive allows).
std::expected<void, std::string> unpack_to(std::string_view version,
                                           std::span<const std::uint8_t> archive,
                                           const std::filesystem::path& dest,
                                           const ExtractLimits& limits) {
    auto staging = fresh_staging();
    if (!staging) return std::unexpected(staging.error());
    auto done = extract_zip_secure(archive, *staging, limits);
    if (done && !has_entry_point(*staging)) {
        done = std::unexpected(fmt::format("bundle v{} has no {}", version, ENTRY_POINT));
    }
    if (done) done = move_into_place(*staging, dest);
    if (!done) {
        std::error_code ignored;
        std::filesystem::remove_all(*staging, ignored);
    }
    return done;
}

std::expected<void, std::string> record(std::string_view version, const std::filesystem::path& dest,
                                        bool activate) {
    auto log = log::get(log::BUNDLE_MANAGER);
    if (activate) {
        if (auto written = write_active(version, dest); !written) return written;
        auto pending = pending_bundle();
        if (pending && pending->version == version) clear_pending();
        log->info("bundle installed and active: v{}", version);
    } else {
        if (auto written = write_pending(version, dest); !written) return written;
        log->info("bundle downloaded, waiting for refresh: v{}", version);
    }
    return {};
}

}  // namespace

std::expected<Bundle, std::string> install_zip(const StoreLock& held, std::string_view version,
                                               std::span<const std::uint8_t> archive, bool activate,
                                               const ProgressFn& progress) {
    if (auto valid = validate_version(version); !valid) return std::unexpected(valid.error());
    auto root = bundles_root();
    if (!root) return std::unexpected(root.error());
    auto dest = *root / ("v" + std::string(version));
    if (auto settled = check_active(version, dest)) return *settled;

    if (auto named = check_archive_version(archive, version); !named) {
        return std::unexpected(named.error());
    }
    progress(progress::Installing{});
    auto limits = held.store().settings.get().extract_limits;
    if (auto unpacked = unpack_to(version, archive, dest, limits); !unpacked) {
        return std::unexpected(unpacked.error());
    }
    if (auto recorded = record(version, dest, activate); !recorded) {
        return std::unexpected(recorded.error());
    }
    return Bundle{std::string(version), dest};
}

}  // namespace mirt::bundle_manager
