#pragma once
// Signing archives for the benchmarks with the development publisher key of this build (the
// secret half of the key built into the application), so verify_bundle accepts them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace bench {

// Lower-case hex Ed25519 signature over `message`; none when this build has no development key
// (a configured publisher key whose secret is elsewhere).
std::optional<std::string> sign_with_dev_key(std::span<const std::uint8_t> message);

}  // namespace bench
