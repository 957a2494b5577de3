#include "mirt/crypto.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <memory>

#include "mirt/config.hpp"
#include "support/hex.hpp"

// OpenSSL hashes and verifies: it measured well ahead of libsodium for SHA-256 and for the
// SHA-512 pass inside Ed25519 verification over large archives (bench/crypto_bench), and it
// rejects signatures whose scalar is not below the group order. It accepts any 32 bytes as a
// key, so the key's point check comes from libsodium.

namespace mirt::crypto {
namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Length of the Unicode white-space character that starts (or, with `from_end`, ends) `text`
// when it is encoded in UTF-8; 0 when there is none.
std::size_t whitespace_length(std::string_view text, bool from_end) {
    static constexpr std::string_view multibyte[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
        "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
        "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    if (text.empty()) return 0;
    char edge = from_end ? text.back() : text.front();
    if (edge == ' ' || (edge >= '\t' && edge <= '\r')) return 1;
    for (std::string_view space : multibyte) {
        if (from_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
    }
    return 0;
}

std::string_view trim(std::string_view text) {
    while (std::size_t n = whitespace_length(text, false)) text.remove_prefix(n);
    while (std::size_t n = whitespace_length(text, true)) text.remove_suffix(n);
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A valid key decodes to a curve point in canonical form, outside the small-order points and
// inside the prime-order subgroup: every key made by an Ed25519 key generation is; a small-order
// key would let anyone forge signatures.
std::expected<void, std::string> check_public_key(std::span<const std::uint8_t, 32> key) {
    if (!sodium_ready()) return std::unexpected("libsodium could not be initialised");
    static const std::uint8_t identity[32] = {1};
    std::uint8_t sum[32];
    if (crypto_core_ed25519_add(sum, key.data(), identity) != 0) {
        return std::unexpected("the bytes do not decode to a point on the curve");
    }
    if (crypto_core_ed25519_is_valid_point(key.data()) != 1) {
        return std::unexpected(
            "the point is of small order, outside the prime-order subgroup or not canonically "
            "encoded");
    }
    return {};
}

std::expected<void, std::string> verify_signature(std::span<const std::uint8_t> message,
                                                  std::span<const std::uint8_t, 64> signature,
                                                  std::span<const std::uint8_t, 32> key) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return std::unexpected("the verifier could not be set up");
    }
    if (EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                         message.size()) != 1) {
        return std::unexpected("signature does not match the archive and the publisher key");
    }
    return {};
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> data) {
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};  // never equal to a digest text, so the comparison fails
    }
    return support::hex_encode(std::span(digest, length));
}

std::expected<void, std::string> verify_digest(std::span<const std::uint8_t> archive,
                                               std::string_view expected_sha256) {
    std::string got = sha256_hex(archive);
    if (got.empty() || ascii_lower(trim(expected_sha256)) != got) {
        return std::unexpected(
            fmt::format("SHA-256 mismatch (expected {}, got {})", expected_sha256, got));
    }
    return {};
}

std::expected<void, std::string> verify_bundle_with_key(std::span<const std::uint8_t> archive,
                                                        std::string_view expected_sha256,
                                                        std::string_view signature_hex,
                                                        std::string_view public_key_hex) {
    if (auto digest = verify_digest(archive, expected_sha256); !digest) return digest;

    auto key = support::hex_decode(public_key_hex);
    if (!key) return std::unexpected("Invalid embedded public key: " + key.error());
    if (key->size() != 32) return std::unexpected("Embedded public key must be 32 bytes");
    auto key_bytes = std::span<const std::uint8_t, 32>(key->data(), 32);
    if (auto valid = check_public_key(key_bytes); !valid) {
        return std::unexpected("Invalid Ed25519 public key: " + valid.error());
    }

    auto signature = support::hex_decode(trim(signature_hex));
    if (!signature) return std::unexpected("Invalid signature hex: " + signature.error());
    if (signature->size() != 64) return std::unexpected("Signature must be 64 bytes");

    auto verified = verify_signature(
        archive, std::span<const std::uint8_t, 64>(signature->data(), 64), key_bytes);
    if (!verified) return std::unexpected("Ed25519 verification failed: " + verified.error());
    return {};
}

std::expected<void, std::string> verify_ed25519(std::span<const std::uint8_t> message,
                                                std::span<const std::uint8_t> signature,
                                                std::string_view public_key_hex) {
    auto key = support::hex_decode_exact(public_key_hex, 32);
    if (!key) return std::unexpected("invalid public key: " + key.error());
    auto key_bytes = std::span<const std::uint8_t, 32>(key->data(), 32);
    if (auto valid = check_public_key(key_bytes); !valid) {
        return std::unexpected("invalid public key: " + valid.error());
    }
    if (signature.size() != 64) return std::unexpected("signature must be 64 bytes");
    if (!verify_signature(message, signature.first<64>(), key_bytes)) {
        return std::unexpected("signature does not verify");
    }
    return {};
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.pop_back();  // the terminating NUL
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    if (!sodium_ready()) return std::unexpected("libsodium could not be initialised");
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::unexpected("invalid base64");
    }
    out.resize(length);
    return out;
}

std::expected<void, std::string> verify_bundle(std::span<const std::uint8_t> archive,
                                               std::string_view expected_sha256,
                                               std::string_view signature_hex) {
    return verify_bundle_with_key(archive, expected_sha256, signature_hex, config::PUBLISHER_KEY);
}

}  // namespace mirt::crypto
