// The update lifecycle: the first-run download, the background update that stages a pending
// bundle, activation, pruning and the status queries.

#include "mirt/bundle_manager/ota.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "mirt/bundle_manager/archive_label.hpp"
#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/probation.hpp"
#include "mirt/bundle_manager/rollout.hpp"
#include "mirt/bundle_manager/seed.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/bundle_manager/text.hpp"
#include "mirt/bundle_manager/trust.hpp"
#include "mirt/bundle_manager/version.hpp"
#include "mirt/config.hpp"
#include "mirt/crypto.hpp"
#include "mirt/reasons.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"

namespace mirt::bundle_manager {
namespace {

std::shared_ptr<spdlog::logger> logger() {
    return log::get(log::BUNDLE_MANAGER);
}

// A manifest that passed the trust checks, with its signed statement when it has one.
struct Release {
    OtaManifest manifest;
    std::optional<ReleaseStatement> statement;
};

// Why a release is not taken or not staged: a reason code for the pages (empty: none of its
// own) and the text.
using reasons::Failure;

bool is_revoked(const ReleaseStatement& statement, std::string_view version) {
    return std::ranges::find(statement.revoked, version) != statement.revoked.end();
}

// A statement's revocations: onto the bad list, a revoked pending bundle cleared, a revoked
// running one reported (a newer release, when offered, is taken as usual; never an older one).
void revoke_locked(const StoreLock& held, const ReleaseStatement& statement) {
    for (const auto& version : statement.revoked) {
        if (is_bad_version(version)) continue;
        logger()->warn("v{} was revoked by the publisher", version);
        if (auto marked = mark_bad_version(held.store(), version, reasons::VERSION_REVOKED);
            !marked) {
            logger()->warn("could not record the revocation of v{}: {}", version, marked.error());
        }
    }
    if (auto pending = pending_bundle(); pending && is_revoked(statement, pending->version)) {
        clear_pending();
        logger()->warn("cleared the revoked pending bundle v{}", pending->version);
    }
    if (auto active = active_bundle(); active && is_revoked(statement, active->version)) {
        set_update_reason(held.store(), reasons::VERSION_REVOKED);
        logger()->warn("the running engine v{} was revoked; v{} is offered", active->version,
                       statement.version);
    }
}

void revoke(Store& store, const ReleaseStatement& statement) {
    revoke_locked(store.lock(), statement);
}

// The manifest and its checks. None: an older statement than one already seen, passed over.
std::expected<std::optional<Release>, Failure> fetch_release(
    Store& store, const std::function<void(const ReleaseStatement&)>& on_revoked) {
    auto manifest = fetch_manifest(store);
    if (!manifest) return std::unexpected(Failure{{}, manifest.error()});
    auto verdict = check_release(store, *manifest, on_revoked);
    if (!verdict) return std::unexpected(Failure{verdict.error().reason, verdict.error().text});
    if (verdict->superseded) {
        logger()->info("passing over an older release statement (seq {})", verdict->statement->seq);
        return std::nullopt;
    }
    return Release{std::move(*manifest), std::move(verdict->statement)};
}

// Download and verification. A signed release is cut at its size, proved by the digest its
// statement signs (the archive's own signature is for older clients: the key that made it may
// have been replaced) and must name its version. An archive named after another version than
// its manifest's is refused here already, so that the failure carries its own reason; the
// installation checks it again for every archive it unpacks.
std::expected<std::vector<std::uint8_t>, Failure> download_release(Store& store,
                                                                   const Release& release,
                                                                   const ProgressFn& progress) {
    auto refused = [](std::string_view reason, std::string text) {
        return std::unexpected(Failure{reason, std::move(text)});
    };
    const auto& m = release.manifest;
    if (!release.statement) {
        auto archive = download_bytes(store, m.url, m.size, progress);
        if (!archive) return std::unexpected(archive.error());
        auto verified = crypto::verify_bundle(*archive, m.sha256, m.signature);
        if (!verified) return refused(reasons::SIGNATURE_INVALID, verified.error());
        if (auto named = check_archive_version(*archive, m.version); !named) {
            return refused(reasons::VERSION_MISMATCH, named.error());
        }
        return archive;
    }
    const ReleaseStatement& s = *release.statement;
    auto archive = download_signed_bytes(store, s.url, s.size, progress);
    if (!archive) return std::unexpected(archive.error());
    auto verified = crypto::verify_digest(*archive, s.sha256);
    if (!verified) return refused(reasons::SIGNATURE_INVALID, verified.error());
    if (auto named = require_archive_version(*archive, s.version); !named) {
        return refused(reasons::VERSION_MISMATCH, named.error());
    }
    return archive;
}

// Why this install does not take the release, or none.
std::optional<std::string> not_offered(Store& store, const Release& release) {
    const auto& version = release.manifest.version;
    if (is_prerelease(version) && update_channel() == STABLE_CHANNEL) {
        return fmt::format("v{} is a prerelease; the stable channel does not take it", version);
    }
    if (release.statement && !in_rollout(store, version, release.statement->rollout)) {
        return fmt::format("v{} is rolled out to {}% of installs, not yet to this one", version,
                           release.statement->rollout);
    }
    return std::nullopt;
}

// Manifest, download, verification and activating installation, for `ensure_bundle`.
std::expected<Bundle, Failure> download_engine(const StoreLock& held, std::string_view app,
                                               const std::optional<Bundle>& cached,
                                               const ProgressFn& progress) {
    auto not_taken = [](std::string text) { return std::unexpected(Failure{{}, std::move(text)}); };
    auto release = fetch_release(held.store(), [&held](const ReleaseStatement& statement) {
        revoke_locked(held, statement);
    });
    if (!release) return std::unexpected(release.error());
    if (!*release) return not_taken("the update server offers an outdated release");
    const OtaManifest& manifest = (*release)->manifest;
    if (cached && cached->version == manifest.version) return *cached;
    if (manifest.min_app_version && version_lt(app, *manifest.min_app_version)) {
        return not_taken(fmt::format(
            "engine v{} requires Mirt {} or newer (this is {}); download the latest app from {}",
            manifest.version, *manifest.min_app_version, app, config::DOWNLOAD_SITE));
    }
    if (is_bad_version(manifest.version)) {
        return not_taken(fmt::format("engine v{} was withdrawn", manifest.version));
    }
    if (auto why = not_offered(held.store(), **release)) return not_taken(*why);
    auto archive = download_release(held.store(), **release, progress);
    if (!archive) return std::unexpected(archive.error());
    auto installed = install_zip(held, manifest.version, *archive, true, progress);
    if (!installed) return std::unexpected(Failure{reasons::INSTALL_FAILED, installed.error()});
    return *installed;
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

std::expected<void, Failure> stage_newer_seed(Store& store,
                                              const std::filesystem::path& resource_dir,
                                              const Bundle& running) {
    auto seed = seed_version(resource_dir);
    if (!seed || !should_install(running.version, *seed) || is_bad_version(*seed)) return {};
    auto held = store.lock();
    if (!should_install(current_version(running), *seed)) return {};
    auto outcome = install_seed(held, resource_dir, false, ignore_progress);
    if (auto* error = std::get_if<std::string>(&outcome)) {
        return std::unexpected(Failure{reasons::INSTALL_FAILED, *error});
    }
    return {};
}

std::expected<void, Failure> stage_release(Store& store, const Release& release,
                                           const Bundle& running) {
    const OtaManifest& manifest = release.manifest;
    logger()->info("downloading Mirt {}", manifest.version);
    auto archive = download_release(store, release, ignore_progress);
    if (!archive) return std::unexpected(archive.error());
    auto held = store.lock();
    // The user may have switched bundles during the download, or a check revoked it.
    if (!should_install(current_version(running), manifest.version) ||
        is_bad_version(manifest.version)) {
        return {};
    }
    auto installed = install_zip(held, manifest.version, *archive, false, ignore_progress);
    if (!installed) return std::unexpected(Failure{reasons::INSTALL_FAILED, installed.error()});
    return {};
}

// Stages the release when this install takes it and it is newer than what it has.
std::expected<void, Failure> offer(Store& store, const Release& release,
                                   std::string_view app_version, const Bundle& running) {
    const OtaManifest& manifest = release.manifest;
    if (manifest.min_app_version && version_lt(app_version, *manifest.min_app_version)) {
        logger()->warn("bundle v{} needs Mirt {} or newer (this is {})", manifest.version,
                       *manifest.min_app_version, app_version);
        return {};
    }
    if (is_bad_version(manifest.version)) {
        logger()->info("v{} was rolled back; not downloading it again", manifest.version);
        return {};
    }
    if (auto why = not_offered(store, release)) {
        logger()->info("{}", *why);
        return {};
    }
    std::string current = current_version(running);
    if (!should_install(current, manifest.version)) {
        logger()->info("no newer bundle than v{}", current);
        return {};
    }
    return stage_release(store, release, running);
}

void prune_entry(const std::filesystem::directory_entry& entry) {
    std::string name = support::decode_utf8_lossy(entry.path().filename().native());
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

// The seed, the manifest's checks and the download of a newer release. A check that refuses
// the manifest is logged and sets its reason; only a failure to stage is returned.
std::expected<void, Failure> check_and_stage(
    Store& store, std::string_view app_version,
    const std::optional<std::filesystem::path>& resource_dir,
    const std::function<void(const std::string& version)>& on_ready) {
    Announcer announce(on_ready);
    auto running = active_bundle();
    if (!running) return std::unexpected(Failure{reasons::INSTALL_FAILED, "no running bundle"});
    if (resource_dir) {
        if (auto seeded = stage_newer_seed(store, *resource_dir, *running); !seeded) return seeded;
    }
    // A bundle staged earlier is announced only once the new statement's revocations have had
    // their say: a revoked one is cleared before anybody is told about it.
    auto release = fetch_release(
        store, [&store](const ReleaseStatement& statement) { revoke(store, statement); });
    announce(pending_newer_than(current_version(*running)));
    if (!release) {
        logger()->warn("update check failed: {}", release.error().text);
        if (!release.error().reason.empty()) set_update_reason(store, release.error().reason);
        return {};
    }
    if (*release) {
        if (auto staged = offer(store, **release, app_version, *running); !staged) return staged;
    }
    if (auto active = active_bundle()) announce(pending_newer_than(active->version));
    return {};
}

}  // namespace

namespace {

// With nothing installed yet, whatever stops the first download reads as a failed download,
// unless the archive itself was refused or cut off.
std::string_view first_run_reason(std::string_view reason) {
    constexpr std::array archive_own = {reasons::SIGNATURE_INVALID, reasons::VERSION_MISMATCH,
                                        reasons::DOWNLOAD_TOO_SLOW, reasons::DOWNLOAD_TOO_LARGE};
    return std::ranges::find(archive_own, reason) != archive_own.end() ? reason
                                                                       : reasons::DOWNLOAD_FAILED;
}

}  // namespace

std::expected<Bundle, Failure> ensure_bundle(Store& store, std::string_view app_version,
                                             const ProgressFn& progress) {
    auto held = store.lock();
    progress(progress::Checking{});
    auto cached = active_bundle();
    auto bundle = download_engine(held, app_version, cached, progress);
    if (bundle) return bundle;
    if (cached) {
        logger()->warn("OTA update skipped, running cached v{}: {}", cached->version,
                       bundle.error().text);
        return *cached;
    }
    return std::unexpected(Failure{first_run_reason(bundle.error().reason),
                                   "Couldn't download the Mirt engine: " + bundle.error().text});
}

std::expected<void, std::string> prepare_update(
    Store& store, std::string_view app_version,
    const std::optional<std::filesystem::path>& resource_dir,
    const std::function<void(const std::string& version)>& on_ready) {
    auto prepared = check_and_stage(store, app_version, resource_dir, on_ready);
    if (!prepared) {
        const auto& failure = prepared.error();
        set_update_reason(store, failure.reason.empty() ? reasons::INSTALL_FAILED : failure.reason);
        return std::unexpected(failure.text);
    }
    return {};
}

std::expected<Bundle, std::string> activate_pending(Store& store) {
    auto held = store.lock();
    auto pending = pending_bundle();
    if (!pending) return std::unexpected("No update is ready to refresh.");
    auto active = active_bundle();
    if (active && !update_lt(active->version, pending->version)) {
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

void prune_inactive(Store& store, const Bundle& running) {
    auto held = store.lock();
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

void set_update_reason(Store& store, std::optional<std::string_view> reason) {
    store.UPDATE_REASON.set(reason ? std::optional<std::string>(*reason) : std::nullopt);
}

std::optional<std::string> update_reason(Store& store) {
    return store.UPDATE_REASON.get();
}

support::Json ota_status(Store& store) {
    auto active = active_bundle();
    auto pending = active ? pending_newer_than(active->version) : std::nullopt;
    support::Json status = support::Json::object();
    status["activePath"] = active ? support::Json(path_text(active->dir)) : nullptr;
    status["activeVersion"] = active ? support::Json(active->version) : nullptr;
    status["manifestUrl"] = manifest_url(store);
    status["pendingVersion"] = pending ? support::Json(*pending) : nullptr;
    bool stale = updates_stale(store);
    auto reason = update_reason(store);
    if (!reason && stale) reason = std::string(reasons::UPDATES_STALE);
    status["reason"] = reason ? support::Json(*reason) : nullptr;
    status["updatesStale"] = stale;
    status["channel"] = update_channel();
    return status;
}

std::optional<std::string> pending_update() {
    auto active = active_bundle();
    if (!active) return std::nullopt;
    return pending_newer_than(active->version);
}

}  // namespace mirt::bundle_manager
