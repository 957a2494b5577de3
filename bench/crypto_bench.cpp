// Throughput of the two candidate libraries for the archive checks: SHA-256 of the archive and
// Ed25519 verification over it (which hashes the whole message with SHA-512), over a 256 MiB
// buffer. Prints MB/s per library and the ratio, so the choice in crypto.cpp can be revisited.

#include <openssl/evp.h>
#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr std::size_t BUFFER_BYTES = 256u << 20;
constexpr int ROUNDS = 3;

// Best of a few rounds, in MB/s (10^6 bytes per second).
double throughput(const std::function<bool()>& work) {
    double best = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = std::chrono::steady_clock::now();
        if (!work()) {
            std::fprintf(stderr, "crypto_bench: operation failed\n");
            std::exit(1);
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, static_cast<double>(BUFFER_BYTES) / took.count() / 1e6);
    }
    return best;
}

bool openssl_sha256(const std::vector<std::uint8_t>& data) {
    unsigned char digest[32];
    unsigned int length = 0;
    return EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) == 1;
}

bool sodium_sha256(const std::vector<std::uint8_t>& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    return crypto_hash_sha256(digest, data.data(), data.size()) == 0;
}

struct Signed {
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char signature[crypto_sign_BYTES];
};

Signed sign(const std::vector<std::uint8_t>& data) {
    Signed s;
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(s.public_key, secret);
    crypto_sign_detached(s.signature, nullptr, data.data(), data.size(), secret);
    return s;
}

bool openssl_verify(const std::vector<std::uint8_t>& data, const Signed& s) {
    EVP_PKEY* key =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, s.public_key, sizeof s.public_key);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, s.signature, sizeof s.signature, data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

bool sodium_verify(const std::vector<std::uint8_t>& data, const Signed& s) {
    return crypto_sign_verify_detached(s.signature, data.data(), data.size(), s.public_key) == 0;
}

void report(const char* what, double openssl, double sodium) {
    std::printf("%-16s OpenSSL %8.1f MB/s   libsodium %8.1f MB/s   OpenSSL/libsodium %.2f\n", what,
                openssl, sodium, openssl / sodium);
}

}  // namespace

int main() {
    if (sodium_init() < 0) return 1;
    std::vector<std::uint8_t> data(BUFFER_BYTES);
    randombytes_buf(data.data(), data.size());
    Signed s = sign(data);

    std::printf("buffer: %zu MiB, best of %d rounds\n", BUFFER_BYTES >> 20, ROUNDS);
    report("SHA-256", throughput([&] { return openssl_sha256(data); }),
           throughput([&] { return sodium_sha256(data); }));
    report("Ed25519 verify", throughput([&] { return openssl_verify(data, s); }),
           throughput([&] { return sodium_verify(data, s); }));
    return 0;
}
