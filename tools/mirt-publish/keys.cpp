#include "keys.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/hex.hpp"
#include "support/os_error.hpp"
#include "support/unique_fd.hpp"

namespace mirt::publish {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The PEM text of the secret key, in memory that is wiped when the BIO is freed.
std::expected<Bio, std::string> pem_of(const EVP_PKEY& key) {
    Bio bio(BIO_new(BIO_s_secmem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), &key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::unexpected("could not encode the secret key");
    }
    return bio;
}

std::expected<void, std::string> write_all(int fd, const char* data, long length) {
    while (length > 0) {
        ssize_t written = ::write(fd, data, static_cast<std::size_t>(length));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::unexpected(support::os_error_text(errno));
        data += written;
        length -= written;
    }
    return {};
}

}  // namespace

void PkeyFree::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

std::expected<SecretKey, std::string> generate_key() {
    SecretKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return std::unexpected("could not generate an Ed25519 key");
    return key;
}

std::expected<void, std::string> write_secret_key(const EVP_PKEY& key,
                                                  const std::filesystem::path& file) {
    auto pem = pem_of(key);
    if (!pem) return std::unexpected(pem.error());
    support::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
        if (errno == EEXIST)
            return std::unexpected(file.string() + " already exists; not replaced");
        return std::unexpected("create " + file.string() + ": " + support::os_error_text(errno));
    }
    char* data = nullptr;
    long length = BIO_get_mem_data(pem->get(), &data);
    auto written = write_all(fd.get(), data, length);
    if (written && ::fsync(fd.get()) != 0) written = std::unexpected(support::os_error_text(errno));
    if (!written) {
        ::unlink(file.c_str());
        return std::unexpected("write " + file.string() + ": " + written.error());
    }
    return {};
}

std::expected<SecretKey, std::string> read_secret_key(const std::filesystem::path& file) {
    Bio bio(BIO_new_file(file.c_str(), "rb"));
    if (!bio) return std::unexpected("cannot open the secret key " + file.string());
    SecretKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        return std::unexpected(file.string() + " is not an Ed25519 secret key in PKCS#8 PEM form");
    }
    return key;
}

std::expected<std::string, std::string> public_key_hex(const EVP_PKEY& key) {
    std::uint8_t raw[32];
    std::size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(&key, raw, &length) != 1 || length != sizeof raw) {
        return std::unexpected("could not read the public key");
    }
    return support::hex_encode(raw);
}

std::expected<std::string, std::string> sign_hex(const EVP_PKEY& key,
                                                 std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::uint8_t signature[64];
    std::size_t length = sizeof signature;
    if (!ctx ||
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, const_cast<EVP_PKEY*>(&key)) !=
            1 ||
        EVP_DigestSign(ctx.get(), signature, &length, message.data(), message.size()) != 1 ||
        length != sizeof signature) {
        return std::unexpected("signing failed");
    }
    return support::hex_encode(signature);
}

}  // namespace mirt::publish
