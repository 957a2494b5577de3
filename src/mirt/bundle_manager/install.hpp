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

// Takes no lock: callers hold BUNDLE_OP.
std::expected<Bundle, std::string> install_zip(std::string_view version,
                                               std::span<const std::uint8_t> archive, bool activate,
                                               const ProgressFn& progress);
std::expected<void, std::string> extract_zip_secure(std::span<const std::uint8_t> archive,
                                                    const std::filesystem::path& staging);

}  // namespace mirt::bundle_manager
