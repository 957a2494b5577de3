#pragma once
// Replacing a file so that readers see either the old content or the new, never a mix:
// the bytes go to a temporary file in the same directory, are flushed to disk, and the temporary
// file is renamed over the target.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirt::support {

// On failure returns the operating system's error text alone; the old file stays as it was.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view content);

// Removes the temporary files that writers of `path` killed before their rename left behind
// (regular files only). Only for a caller that knows no writer of `path` is running.
void remove_stale_temporaries(const std::filesystem::path& path);

// Reads a whole file. Errors carry the operating system's error text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace mirt::support
