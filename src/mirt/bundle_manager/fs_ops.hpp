#pragma once
// Directory operations of the bundle store with the semantics installation relies on.

#include <expected>
#include <filesystem>
#include <string>

namespace mirt::bundle_manager {

// Creates `dir` and its missing parents with the default permissions. An existing directory is
// fine; anything else standing in the way (a file, a symbolic link) fails with "File exists".
// Errors are the operating system's text.
std::expected<void, std::string> make_dirs(const std::filesystem::path& dir);

// Removes a directory tree. A symbolic link is removed itself, never followed; anything that is
// not a directory fails with "Not a directory". Errors are the operating system's text.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// Flushes a directory's entries (names created, renamed or removed in it) to disk.
std::expected<void, std::string> sync_dir(const std::filesystem::path& dir);

}  // namespace mirt::bundle_manager
