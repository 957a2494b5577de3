#pragma once
// Updates over the air: the update manifest, the archive download, the first-run download, the
// background update that stages a pending bundle, activation and pruning, and status queries.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/bundle_manager/manifest.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/bundle_manager/types.hpp"
#include "mirt/reasons.hpp"
#include "support/json.hpp"

namespace mirt::bundle_manager {

// The channel whose manifest is also at "/manifest.json", where clients before channels look.
inline constexpr std::string_view STABLE_CHANNEL = "stable";

// "https://" + update host + "/manifest.json" for the stable channel, else
// "/channels/<channel>/manifest.json" for the channel the updates follow. The update host is
// the store's setting, else the build's.
std::string manifest_url(Store& store);

// Archives above this size are refused while they arrive.
inline constexpr std::uint64_t MAX_BUNDLE_BYTES = 1073741824;

// GET the manifest (2.5 s for the whole exchange). Errors: "manifest fetch failed: {}",
// "manifest HTTP {}", "manifest parse failed: {}".
std::expected<OtaManifest, std::string> fetch_manifest(Store& store);
// The archive at `url`, held once in memory. The total reported with the progress is the
// Content-Length, else `expected_size`. A transfer slower than 4 KiB/s for the store's low-speed
// time (60 s) is stopped with "bundle download too slow: under 4096 bytes/s for 60 s"
// (download_too_slow); a body past the cap with "bundle exceeds maximum size" (download_too_large).
// Other errors, all download_failed: "bundle download failed: {}", "bundle HTTP {}", "bundle
// download interrupted: {}".
std::expected<std::vector<std::uint8_t>, reasons::Failure> download_bytes(
    Store& store, const std::string& url, std::optional<std::uint64_t> expected_size,
    const ProgressFn& progress);
// The same with the size a signed statement gives: a body that grows past it is stopped there
// with "bundle exceeds its signed size of {} bytes" (download_too_large).
std::expected<std::vector<std::uint8_t>, reasons::Failure> download_signed_bytes(
    Store& store, const std::string& url, std::uint64_t signed_size, const ProgressFn& progress);

// First start without any bundle: download, verify and install one (under BUNDLE_OP). A
// failure reads "Couldn't download the Mirt engine: …"; its reason is the archive's own when
// it was refused or cut off (signature_invalid, version_mismatch, download_too_slow,
// download_too_large), else download_failed.
std::expected<Bundle, reasons::Failure> ensure_bundle(Store& store, std::string_view app_version,
                                                      const ProgressFn& progress);

// Background update after a successful boot; `on_ready` announces a ready version. A failure
// sets the update reason (a code of reasons.hpp) before it is returned.
std::expected<void, std::string> prepare_update(
    Store& store, std::string_view app_version,
    const std::optional<std::filesystem::path>& resource_dir,
    const std::function<void(const std::string& version)>& on_ready);

// Makes the pending bundle active; the bundle it replaces is first recorded as the way back of
// the new version's probation.
std::expected<Bundle, std::string> activate_pending(Store& store);
void prune_inactive(Store& store, const Bundle& running);

// The reason code of the last update event worth a page's attention (a failed staging, a
// rollback), or none; reported by ota_status.
void set_update_reason(Store& store, std::optional<std::string_view> reason);
std::optional<std::string> update_reason(Store& store);

// {"activePath","activeVersion","manifestUrl","pendingVersion","reason"}, in that order.
support::Json ota_status(Store& store);
std::optional<std::string> pending_update();

}  // namespace mirt::bundle_manager
