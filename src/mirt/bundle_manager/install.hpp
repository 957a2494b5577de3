#pragma once
// Installing an engine archive held in memory: guarded extraction into the staging directory,
// a check for "server.js", one rename into place, and the pointer update.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "mirt/bundle_manager/types.hpp"

namespace mirt::bundle_manager {

// Unpacks `archive` into bundles root / "staging", checks for "server.js", renames it to
// bundles root / ("v" + version) and records it as active or pending. Installing the version
// that is already active returns the active bundle without touching anything. A failure after
// extraction started leaves "staging" for the next installation to clear.
// Takes no lock: callers hold BUNDLE_OP.
std::expected<Bundle, std::string> install_zip(std::string_view version,
                                               std::span<const std::uint8_t> archive, bool activate,
                                               const ProgressFn& progress);

// Every entry becomes a plain file or directory under `staging` (link entries are written as
// files holding their target); a name with a ".." component or an absolute name is refused
// before anything of it is written.
std::expected<void, std::string> extract_zip_secure(std::span<const std::uint8_t> archive,
                                                    const std::filesystem::path& staging);

}  // namespace mirt::bundle_manager
