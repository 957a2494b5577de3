#pragma once
// Proof that a downloaded engine archive is the one the publisher released: its SHA-256 digest
// must match the manifest's, and its Ed25519 signature must verify with the publisher key.
// Also the primitives the signed release statements use: Ed25519 over a message, base64.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The digest check alone, for an archive whose digest a signed statement gives: "SHA-256
// mismatch (expected {}, got {})".
std::expected<void, std::string> verify_digest(std::span<const std::uint8_t> archive,
                                               std::string_view expected_sha256);

// Lower-case hex SHA-256.
std::string sha256_hex(std::span<const std::uint8_t> data);

// One Ed25519 signature over a message, with a public key given as 64 hex digits. Errors:
// "invalid public key: {}", "signature must be 64 bytes", "signature does not verify".
std::expected<void, std::string> verify_ed25519(std::span<const std::uint8_t> message,
                                                std::span<const std::uint8_t> signature,
                                                std::string_view public_key_hex);

// Standard base64 with padding (RFC 4648, section 4). Decoding refuses anything else, white
// space included: "invalid base64".
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace mirt::crypto
