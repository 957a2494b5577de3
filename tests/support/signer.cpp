#include "support/signer.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

#include "support/hex.hpp"

namespace mirt::test {

void Signer::Free::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

Signer::Signer(EVP_PKEY* key) : key_(key) {
    if (!key_ || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        throw std::runtime_error("not an Ed25519 key");
    }
}

Signer Signer::from_pem_file(const std::filesystem::path& file) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    return Signer(PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr));
}

Signer Signer::dev_publisher() {
    return from_pem_file(MIRT_DEV_KEY_FILE);
}

Signer Signer::generate() {
    return Signer(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
}

Signer Signer::from_seed(std::span<const std::uint8_t, 32> seed) {
    return Signer(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

std::string Signer::public_key_hex() const {
    std::uint8_t raw[32];
    std::size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &length) != 1) {
        throw std::runtime_error("cannot read the public key");
    }
    return support::hex_encode(std::span(raw, length));
}

std::vector<std::uint8_t> Signer::sign(std::span<const std::uint8_t> message) const {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
        throw std::runtime_error("signing failed");
    }
    return signature;
}

std::string Signer::sign_hex(std::span<const std::uint8_t> message) const {
    return support::hex_encode(sign(message));
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace mirt::test
