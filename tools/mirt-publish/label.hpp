#pragma once
// Ties an engine archive to its version before it is signed: the archive must be a ZIP holding
// "server.js", and gets a root entry ".mirt-version" naming the version when it has none.

#include <expected>
#include <filesystem>
#include <string>

namespace mirt::publish {

// Rewrites the archive in place (libzip writes a temporary file and renames it) only when the
// entry is missing. Errors: not a ZIP archive, no server.js, or an entry naming another version.
std::expected<void, std::string> label_archive(const std::filesystem::path& archive,
                                               const std::string& version);

}  // namespace mirt::publish
