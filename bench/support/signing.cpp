#include "support/signing.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

#include "support/hex.hpp"

namespace bench {

std::optional<std::string> sign_with_dev_key(std::span<const std::uint8_t> message) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(MIRT_DEV_KEY_FILE, "r"), &std::fclose);
    if (!file) return std::nullopt;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::uint8_t signature[64];
    std::size_t length = sizeof signature;
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length, message.data(), message.size()) != 1) {
        return std::nullopt;
    }
    return mirt::support::hex_encode(std::span<const std::uint8_t>(signature, length));
}

}  // namespace bench
