#pragma once
// Version rules: the syntax check that guards bundle directory names, and the one ordering
// used everywhere (dotted numbers; suffixes after "-" or "+" ignored).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirt::bundle_manager {

// 1 to 64 bytes of ASCII letters, digits, "+", "-", ".", "_".
// Error: "invalid bundle version " + the version quoted with escapes, e.g. "invalid bundle version
// \"a/b\"".
std::expected<void, std::string> validate_version(std::string_view version);
std::vector<std::uint64_t> parts(std::string_view version);
bool version_lt(std::string_view a, std::string_view b);
// A version with a pre-release label: a "-" before any "+" ("2.0.0-rc.1").
bool is_prerelease(std::string_view version);
// The order of update decisions: version_lt, except that a prerelease sorts below the release of
// the same numbers, so an install on a prerelease reaches the release.
bool update_lt(std::string_view a, std::string_view b);
// The pending bundle's version when it orders after `version` (update_lt).
std::optional<std::string> pending_newer_than(std::string_view version);
// True when `candidate` is newer than the running version and than any newer pending bundle.
bool should_install(std::string_view current, std::string_view candidate);

}  // namespace mirt::bundle_manager
