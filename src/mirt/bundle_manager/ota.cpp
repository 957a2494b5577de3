// The update lifecycle: the first-run download, the background update that stages a pending
// bundle, activation, pruning and the status queries.

#include "mirt/bundle_manager/ota.hpp"

#include <fmt/format.h>

#include <mutex>

#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/probation.hpp"
#include "mirt/bundle_manager/seed.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/bundle_manager/text.hpp"
#include "mirt/bundle_manager/version.hpp"
#include "mirt/config.hpp"
#include "mirt/crypto.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"

namespace mirt::bundle_manager {
namespace {

std::shared_ptr<spdlog::logger> logger() {
    return log::get(log::BUNDLE_MANAGER);
}

// Manifest, download, verification and activating installation, for `ensure_bundle`.
std::expected<Bundle, std::string> download_engine(std::string_view app,
                                                   const std::optional<Bundle>& cached,
                                                   const ProgressFn& progress) {
    auto manifest = fetch_manifest();
    if (!manifest) return std::unexpected(manifest.error());
    if (cached && cached->version == manifest->version) return *cached;
    if (manifest->min_app_version && version_lt(app, *manifest->min_app_version)) {
        return std::unexpected(fmt::format(
            "engine v{} requires Mirt {} or newer (this is {}); download the latest app from {}",
            manifest->version, *manifest->min_app_version, app, config::DOWNLOAD_SITE));
    }
    auto archive = download_bytes(manifest->url, manifest->size, progress);
    if (!archive) return std::unexpected(archive.error());
    auto verified = crypto::verify_bundle(*archive, manifest->sha256, manifest->signature);
    if (!verified) return std::unexpected(verified.error());
    return install_zip(manifest->version, *archive, true, progress);
}

// Tells the pages about a ready version once per `prepare_update` call.
class Announcer {
  public:
    explicit Announcer(const std::function<void(const std::string&)>& on_ready)
        : on_ready_(on_ready) {}
    void operator()(const std::optional<std::string>& version) {
        if (!version || *version == announced_) return;
        announced_ = *version;
        logger()->info("update ready: v{}", announced_);
        on_ready_(announced_);
    }

  private:
    const std::function<void(const std::string&)>& on_ready_;
    std::string announced_;
};

// The active bundle's version as it is now; the running one's when there is none.
std::string current_version(const Bundle& running) {
    auto active = active_bundle();
    return active ? active->version : running.version;
}

std::expected<void, std::string> stage_newer_seed(const std::filesystem::path& resource_dir,
                                                  const Bundle& running) {
    auto seed = seed_version(resource_dir);
    if (!seed || !should_install(running.version, *seed) || is_bad_version(*seed)) return {};
    std::lock_guard lock(BUNDLE_OP);
    if (!should_install(current_version(running), *seed)) return {};
    auto outcome = install_seed(resource_dir, false, ignore_progress);
    if (auto* error = std::get_if<std::string>(&outcome)) return std::unexpected(*error);
    return {};
}

std::expected<void, std::string> stage_manifest_bundle(const OtaManifest& manifest,
                                                       const Bundle& running) {
    logger()->info("downloading Mirt {}", manifest.version);
    auto archive = download_bytes(manifest.url, manifest.size, ignore_progress);
    if (!archive) return std::unexpected(archive.error());
    auto verified = crypto::verify_bundle(*archive, manifest.sha256, manifest.signature);
    if (!verified) return std::unexpected(verified.error());
    std::lock_guard lock(BUNDLE_OP);
    // The user may have switched bundles during the download.
    if (!should_install(current_version(running), manifest.version)) return {};
    auto installed = install_zip(manifest.version, *archive, false, ignore_progress);
    if (!installed) return std::unexpected(installed.error());
    return {};
}

void prune_entry(const std::filesystem::directory_entry& entry) {
    std::string name = lossy_utf8(entry.path().filename().native());
    if (name.empty() || !(name.starts_with('v') || name == "staging")) return;
    std::error_code ec;
    if (!std::filesystem::is_directory(entry.path(), ec)) return;
    std::filesystem::remove_all(entry.path(), ec);
    if (ec) {
        logger()->warn("prune {}: {}", path_text(entry.path()), support::os_error_text(ec));
    } else {
        logger()->info("pruned old bundle {}", path_text(entry.path()));
    }
}

}  // namespace

std::expected<Bundle, std::string> ensure_bundle(std::string_view app_version,
                                                 const ProgressFn& progress) {
    std::lock_guard lock(BUNDLE_OP);
    progress(progress::Checking{});
    auto cached = active_bundle();
    auto bundle = download_engine(app_version, cached, progress);
    if (bundle) return bundle;
    if (cached) {
        logger()->warn("OTA update skipped, running cached v{}: {}", cached->version,
                       bundle.error());
        return *cached;
    }
    return std::unexpected("Couldn't download the Mirt engine: " + bundle.error());
}

std::expected<void, std::string> prepare_update(
    std::string_view app_version, const std::optional<std::filesystem::path>& resource_dir,
    const std::function<void(const std::string& version)>& on_ready) {
    Announcer announce(on_ready);
    auto running = active_bundle();
    if (!running) return std::unexpected("no running bundle");
    announce(pending_newer_than(running->version));
    if (resource_dir) {
        if (auto seeded = stage_newer_seed(*resource_dir, *running); !seeded) return seeded;
    }
    announce(pending_newer_than(current_version(*running)));

    auto manifest = fetch_manifest();
    if (!manifest) {
        logger()->warn("update check failed: {}", manifest.error());
        return {};
    }
    if (manifest->min_app_version && version_lt(app_version, *manifest->min_app_version)) {
        logger()->warn("bundle v{} needs Mirt {} or newer (this is {})", manifest->version,
                       *manifest->min_app_version, app_version);
        return {};
    }
    if (is_bad_version(manifest->version)) {
        logger()->info("v{} was rolled back; not downloading it again", manifest->version);
    } else if (std::string current = current_version(*running);
               should_install(current, manifest->version)) {
        if (auto staged = stage_manifest_bundle(*manifest, *running); !staged) return staged;
    } else {
        logger()->info("no newer bundle than v{}", current);
    }
    if (auto active = active_bundle()) announce(pending_newer_than(active->version));
    return {};
}

std::expected<Bundle, std::string> activate_pending() {
    std::lock_guard lock(BUNDLE_OP);
    auto pending = pending_bundle();
    if (!pending) return std::unexpected("No update is ready to refresh.");
    auto active = active_bundle();
    if (active && !version_lt(active->version, pending->version)) {
        return std::unexpected("No update is ready to refresh.");
    }
    // The way back is on disk before the switch: a kill between the two writes must never run
    // the new version without probation, nor let the next start prune the bundle it replaced.
    if (active) {
        if (auto recorded = begin_probation(pending->version, *active); !recorded) {
            return std::unexpected(recorded.error());
        }
    }
    if (auto written = write_active(pending->version, pending->dir); !written) {
        if (active) end_probation();
        return std::unexpected(written.error());
    }
    clear_pending();
    logger()->info("activating downloaded bundle v{}", pending->version);
    return *pending;
}

void prune_inactive(const Bundle& running) {
    std::lock_guard lock(BUNDLE_OP);
    auto root = bundles_root();
    if (!root) return;
    std::error_code ec;
    std::filesystem::directory_iterator it(*root, ec);
    if (ec) return;
    auto pending = pending_bundle();
    auto keep_running = final_component(running.dir);
    auto keep_pending = pending ? final_component(pending->dir) : std::nullopt;
    // The bundle a version on probation would roll back to stays until the probation passes.
    auto on_probation = probation();
    auto keep_previous = on_probation && on_probation->version == running.version
                             ? final_component(on_probation->previous.dir)
                             : std::nullopt;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto name = it->path().filename();
        if (name == keep_running || name == keep_pending || name == keep_previous) continue;
        prune_entry(*it);
    }
}

namespace {
struct ReasonCell {
    std::mutex mutex;
    std::optional<std::string> value;
};
ReasonCell UPDATE_REASON;
}  // namespace

void set_update_reason(std::optional<std::string_view> reason) {
    std::lock_guard lock(UPDATE_REASON.mutex);
    UPDATE_REASON.value = reason ? std::optional<std::string>(*reason) : std::nullopt;
}

std::optional<std::string> update_reason() {
    std::lock_guard lock(UPDATE_REASON.mutex);
    return UPDATE_REASON.value;
}

support::Json ota_status() {
    auto active = active_bundle();
    auto pending = active ? pending_newer_than(active->version) : std::nullopt;
    support::Json status = support::Json::object();
    status["activePath"] = active ? support::Json(path_text(active->dir)) : nullptr;
    status["activeVersion"] = active ? support::Json(active->version) : nullptr;
    status["manifestUrl"] = manifest_url();
    status["pendingVersion"] = pending ? support::Json(*pending) : nullptr;
    auto reason = update_reason();
    status["reason"] = reason ? support::Json(*reason) : nullptr;
    return status;
}

std::optional<std::string> pending_update() {
    auto active = active_bundle();
    if (!active) return std::nullopt;
    return pending_newer_than(active->version);
}

}  // namespace mirt::bundle_manager
