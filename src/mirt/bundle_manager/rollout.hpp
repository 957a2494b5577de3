#pragma once
// Staged rollout: a release whose statement says "rollout" P below 100 is offered to the
// installs whose bucket for that version is below P. The bucket comes from a random install id
// kept in the data folder ("install-id", made once) hashed with the version, so it stays the same
// across starts, differs between versions, and raising P only adds installs.

#include <expected>
#include <string>
#include <string_view>

#include "mirt/bundle_manager/store.hpp"

namespace mirt::bundle_manager {

inline constexpr std::string_view INSTALL_ID_FILE = "install-id";

// The install id (32 hex digits), made on first use.
std::expected<std::string, std::string> install_id(Store& store);
// 0..99 for this install and version.
unsigned rollout_bucket(std::string_view install_id, std::string_view version);
// True for 100; else whether this install's bucket is below `percent` (false when the id can't
// be kept: an install that can't remember its bucket waits for the full release).
bool in_rollout(Store& store, std::string_view version, unsigned percent);

}  // namespace mirt::bundle_manager
