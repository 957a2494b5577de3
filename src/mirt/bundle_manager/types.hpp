#pragma once
// Values shared by the bundle operations and their callers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace mirt {

// One installed engine bundle: its version and the directory that holds its "server.js".
struct Bundle {
    std::string version;
    std::filesystem::path dir;

    bool operator==(const Bundle&) const = default;
};

// Progress of a bundle operation, delivered synchronously to the caller's callback.
namespace progress {
struct Checking {
    bool operator==(const Checking&) const = default;
};
struct Downloading {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    bool operator==(const Downloading&) const = default;
};
struct Preparing {
    std::string version;
    bool operator==(const Preparing&) const = default;
};
struct Installing {
    bool operator==(const Installing&) const = default;
};
}  // namespace progress

using Progress = std::variant<progress::Checking, progress::Downloading, progress::Preparing,
                              progress::Installing>;
using ProgressFn = std::function<void(const Progress&)>;

// The callback of operations whose progress nobody watches.
inline void ignore_progress(const Progress&) {}

}  // namespace mirt
