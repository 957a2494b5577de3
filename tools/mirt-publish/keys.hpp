#pragma once
// The publisher's Ed25519 key pair: made, stored as PKCS#8 PEM (owner-only), read back, used to
// sign archives. The secret half is never printed.

#include <openssl/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace mirt::publish {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const;
};
using SecretKey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::expected<SecretKey, std::string> generate_key();
// Creates `file` with mode 0600; an existing file is never replaced.
std::expected<void, std::string> write_secret_key(const EVP_PKEY& key,
                                                  const std::filesystem::path& file);
std::expected<SecretKey, std::string> read_secret_key(const std::filesystem::path& file);

// The 32-byte public key as 64 lower-case hex digits.
std::expected<std::string, std::string> public_key_hex(const EVP_PKEY& key);
// The 64-byte Ed25519 signature of `message` as 128 lower-case hex digits.
std::expected<std::string, std::string> sign_hex(const EVP_PKEY& key,
                                                 std::span<const std::uint8_t> message);

}  // namespace mirt::publish
