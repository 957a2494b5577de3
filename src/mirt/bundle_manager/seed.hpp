#pragma once
// The seed bundle shipped in the application's resources ("seed-bundle" with "version" and
// "bundle.zip"), and the choice of the bundle to start with.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "mirt/bundle_manager/store.hpp"
#include "mirt/bundle_manager/types.hpp"

namespace mirt::bundle_manager {

std::optional<std::filesystem::path> find_seed_dir(const std::filesystem::path& resource_dir);
std::optional<std::string> seed_version(const std::filesystem::path& resource_dir);

struct NoSeed {};
// No seed present, an error text, or the installed bundle.
using SeedOutcome = std::variant<NoSeed, std::string, Bundle>;
SeedOutcome install_seed(const StoreLock& held, const std::filesystem::path& resource_dir,
                         bool activate, const ProgressFn& progress);

// Under BUNDLE_OP: the active bundle, else the seed installed and made active, else
// "no Mirt engine installed".
std::expected<Bundle, std::string> startup_bundle(
    Store& store, const std::optional<std::filesystem::path>& resource_dir,
    const ProgressFn& progress);

}  // namespace mirt::bundle_manager
