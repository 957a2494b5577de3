#pragma once
// The settings of one bundle store that tests change on their own store: where the updates come
// from, the clock and the rules of the release checks, how long a slow download is borne and what
// one archive may unpack to. The application's store keeps the build's settings.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "support/time.hpp"

namespace mirt::bundle_manager {

// A transfer slower than 4 KiB/s for this long is stopped.
inline constexpr std::chrono::seconds LOW_SPEED_TIME{60};

// What one archive may unpack to; past either limit it is refused as a zip bomb.
struct ExtractLimits {
    std::uint64_t max_total_bytes = std::uint64_t{4} << 30;
    std::uint64_t max_entries = 100'000;
};

struct StoreSettings {
    // The host the update checks ask ("127.0.0.1:PORT" of a test server); none: the build's.
    std::optional<std::string> update_host;
    // The time the release checks use; none: the wall clock.
    std::optional<support::WallTime> trust_clock;
    // Whether a manifest must carry a statement before one was ever seen; none: the build's
    // MIRT_REQUIRE_STATEMENT.
    std::optional<bool> statement_required;
    // How long a download below 4 KiB/s is borne.
    std::chrono::seconds low_speed_time = LOW_SPEED_TIME;
    // The limits install_zip extracts with.
    ExtractLimits extract_limits;
};

}  // namespace mirt::bundle_manager
