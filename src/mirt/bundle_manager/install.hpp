#pragma once
// Installing an engine archive held in memory: guarded extraction into the staging directory,
// a check for "server.js", one rename into place, and the pointer update.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mirt/bundle_manager/durability.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/bundle_manager/types.hpp"

namespace mirt::bundle_manager {

// Unpacks `archive` into bundles root / "staging", checks for "server.js", renames it to
// bundles root / ("v" + version) and records it as active or pending. Every file, directory and
// the rename are on disk before the pointer names the bundle. Installing the version that is
// already active returns the active bundle without touching anything. Any failure removes
// "staging". The store's extract limits bound the unpacking.
std::expected<Bundle, std::string> install_zip(const StoreLock& held, std::string_view version,
                                               std::span<const std::uint8_t> archive, bool activate,
                                               const ProgressFn& progress);

// Every entry becomes a plain file or directory under `staging` (link entries are written as
// files holding their target); a name with a ".." component or an absolute name is refused
// before anything of it is written. The limits are checked against the central directory
// before anything is written and again while writing. Files get their recorded permission bits
// without write for group and others. Everything written is flushed to disk, the way the file
// system holding `staging` needs unless `flushing` says otherwise.
std::expected<void, std::string> extract_zip_secure(
    std::span<const std::uint8_t> archive, const std::filesystem::path& staging,
    const ExtractLimits& limits = {}, const std::optional<Flushing>& flushing = std::nullopt);

}  // namespace mirt::bundle_manager
