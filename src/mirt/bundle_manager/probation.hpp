#pragma once
// After a switch, the new engine is on probation: the bundle it replaced stays on disk until the
// probation passes, and a version that had to be rolled back is remembered as bad, so the
// update check never downloads or stages it again. Both records live beside the pointer files
// and are replaced atomically.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/bundle_manager/store.hpp"
#include "mirt/bundle_manager/types.hpp"

namespace mirt::bundle_manager {

inline constexpr std::string_view BAD_VERSIONS_FILE = "bad-versions.json";
inline constexpr std::string_view PROBATION_FILE = "probation.json";

// One rolled-back version and the reason code of its failure.
struct BadVersion {
    std::string version;
    std::string reason;
    bool operator==(const BadVersion&) const = default;
};
// The recorded bad versions, oldest first; none when the file is missing or unreadable.
std::vector<BadVersion> bad_versions();
bool is_bad_version(std::string_view version);
// Adds the version (once) to bad-versions.json.
std::expected<void, std::string> mark_bad_version(Store& store, std::string_view version,
                                                  std::string_view reason);

// The version on probation and the bundle to roll back to.
struct Probation {
    std::string version;
    Bundle previous;
    bool operator==(const Probation&) const = default;
};
std::expected<void, std::string> begin_probation(std::string_view version, const Bundle& previous);
// The record, when it is valid and its previous bundle still holds "server.js".
std::optional<Probation> probation();
// Removes the record; failures are ignored.
void end_probation();

}  // namespace mirt::bundle_manager
