#pragma once
// The names a process goes by on this system, for telling which application is in front: the
// kernel's short name and the executable's file name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// The kernel's short name of a process (at most 15 bytes), without its line feed.
std::optional<std::string> process_name(std::int32_t pid);

// The short name and the executable's file name, each once; empty for an unknown process.
std::vector<std::string> executable_names(std::int32_t pid);

}  // namespace platform::x11
