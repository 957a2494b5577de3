#pragma once
// Ed25519 signing for tests, through OpenSSL: with the development publisher key (the secret
// half of the key built into the application) or with a fresh key.

#include <openssl/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirt::test {

class Signer {
  public:
    // A PKCS#8 PEM secret key. Throws when the file cannot be read as an Ed25519 key.
    static Signer from_pem_file(const std::filesystem::path& file);
    // The development publisher key of this build (MIRT_DEV_KEY_FILE).
    static Signer dev_publisher();
    static Signer generate();
    // The key from a 32-byte RFC 8032 secret seed.
    static Signer from_seed(std::span<const std::uint8_t, 32> seed);

    std::string public_key_hex() const;
    std::vector<std::uint8_t> sign(std::span<const std::uint8_t> message) const;
    std::string sign_hex(std::span<const std::uint8_t> message) const;

  private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    explicit Signer(EVP_PKEY* key);
    std::unique_ptr<EVP_PKEY, Free> key_;
};

std::span<const std::uint8_t> bytes_of(std::string_view text);

}  // namespace mirt::test
