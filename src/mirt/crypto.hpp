#pragma once
// Proof that a downloaded engine archive is the one the publisher released: its SHA-256 digest
// must match the manifest's, and its Ed25519 signature must verify with the publisher key.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace mirt::crypto {

// With the publisher key built into the application.
std::expected<void, std::string> verify_bundle(std::span<const std::uint8_t> archive,
                                               std::string_view expected_sha256,
                                               std::string_view signature_hex);
// The same checks with the given public key (64 hex digits); "Embedded" texts still name it.
std::expected<void, std::string> verify_bundle_with_key(std::span<const std::uint8_t> archive,
                                                        std::string_view expected_sha256,
                                                        std::string_view signature_hex,
                                                        std::string_view public_key_hex);

// Lower-case hex SHA-256.
std::string sha256_hex(std::span<const std::uint8_t> data);

}  // namespace mirt::crypto
