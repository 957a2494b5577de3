#pragma once
// The version an engine archive names for itself: the text of its root entry ".mirt-version",
// written by the publisher when it signs the archive. It ties the signed bytes to one version,
// so a validly signed old archive cannot be announced as a newer one.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirt::bundle_manager {

inline constexpr std::string_view VERSION_ENTRY = ".mirt-version";

// The entry's text without surrounding white space; none when the archive has no such entry.
// Errors: the reader's text, or "invalid .mirt-version" for an oversized or empty entry.
std::expected<std::optional<std::string>, std::string> archive_named_version(
    std::span<const std::uint8_t> archive);

// Nothing when the archive names `version` or names none; else
// "bundle names version {} but the manifest says {}".
std::expected<void, std::string> check_archive_version(std::span<const std::uint8_t> archive,
                                                       std::string_view version);

// The same, but an archive that names no version is refused too (signed releases must):
// "the archive names no version; a signed release must hold .mirt-version".
std::expected<void, std::string> require_archive_version(std::span<const std::uint8_t> archive,
                                                         std::string_view version);

}  // namespace mirt::bundle_manager
