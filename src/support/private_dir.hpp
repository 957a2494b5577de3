#pragma once
// Folders that hold the user's records, logs and sockets: readable by the user alone.

#include <expected>
#include <filesystem>
#include <string>

namespace mirt::support {

// Creates `dir` with its missing parents and gives `dir` itself mode 0700 (an existing folder
// of ours is tightened too). Fails with the operating system's text when it cannot be made, is
// not a folder (a symbolic link counts as not one) or belongs to another user.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir);

}  // namespace mirt::support
