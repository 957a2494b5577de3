#include "mirt/bundle_manager/seed.hpp"

#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/bundle_manager/version.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace mirt::bundle_manager {
namespace {

constexpr const char* VERSION_FILE = "version";
constexpr const char* ARCHIVE_FILE = "bundle.zip";

bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::optional<std::filesystem::path> find_seed_dir(const std::filesystem::path& resource_dir) {
    for (auto dir : {resource_dir / "resources" / "seed-bundle", resource_dir / "seed-bundle"}) {
        if (is_file(dir / VERSION_FILE) && is_file(dir / ARCHIVE_FILE)) return dir;
    }
    return std::nullopt;
}

std::optional<std::string> seed_version(const std::filesystem::path& resource_dir) {
    auto dir = find_seed_dir(resource_dir);
    if (!dir) return std::nullopt;
    auto text = support::read_file(*dir / VERSION_FILE);
    if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
    // Any Unicode white space, as the update manifest's digest and signature are trimmed.
    auto version = support::trim_white_space(*text);
    if (!validate_version(version)) return std::nullopt;
    return std::string(version);
}

SeedOutcome install_seed(const StoreLock& held, const std::filesystem::path& resource_dir,
                         bool activate, const ProgressFn& progress) {
    auto dir = find_seed_dir(resource_dir);
    if (!dir) return NoSeed{};
    auto version = seed_version(resource_dir);
    if (!version) return std::string("shipped bundle has an invalid version");
    progress(progress::Preparing{*version});
    auto archive = support::read_file(*dir / ARCHIVE_FILE);
    if (!archive) return "read shipped bundle: " + archive.error();
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(archive->data()), archive->size());
    auto installed = install_zip(held, *version, bytes, activate, progress);
    if (!installed) return installed.error();
    return *installed;
}

std::expected<Bundle, std::string> startup_bundle(
    Store& store, const std::optional<std::filesystem::path>& resource_dir,
    const ProgressFn& progress) {
    auto held = store.lock();
    remove_stale_pointer_temporaries(held);
    auto log = log::get(log::BUNDLE_MANAGER);
    if (auto active = active_bundle()) {
        log->info("launching installed bundle v{}", active->version);
        return *active;
    }
    if (resource_dir) {
        auto outcome = install_seed(held, *resource_dir, true, progress);
        if (auto* bundle = std::get_if<Bundle>(&outcome)) {
            log->info("launching shipped bundle v{}", bundle->version);
            return *bundle;
        }
        if (auto* error = std::get_if<std::string>(&outcome)) {
            log->warn("shipped bundle could not be installed: {}", *error);
            return std::unexpected(*error);
        }
    }
    return std::unexpected("no Mirt engine installed");
}

}  // namespace mirt::bundle_manager
