#include "mirt/crypto.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/hex.hpp"
#include "support/json.hpp"
#include "support/signer.hpp"
#include "support/test_env.hpp"

namespace {

using mirt::crypto::sha256_hex;
using mirt::crypto::verify_bundle;
using mirt::crypto::verify_bundle_with_key;
using mirt::test::bytes_of;
using mirt::test::Signer;

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// S + L, the same signature with a scalar outside the canonical range.
std::string with_scalar_plus_order(const std::vector<std::uint8_t>& signature) {
    static const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                           0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                           0,    0,    0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0,    0,    0x10};
    auto out = signature;
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned sum = out[32 + i] + order[i] + carry;
        out[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    return mirt::support::hex_encode(out);
}

class VerifyBundle : public ::testing::Test {
  protected:
    Signer signer = Signer::generate();
    std::string key = signer.public_key_hex();
    std::string archive = std::string("PK\3\4 an engine archive\0with a NUL", 33);
    std::string digest = sha256_hex(bytes_of(archive));
    std::vector<std::uint8_t> signature = signer.sign(bytes_of(archive));
    std::string signature_hex = mirt::support::hex_encode(signature);

    std::expected<void, std::string> verify(std::string_view data, std::string_view sha,
                                            std::string_view sig) {
        return verify_bundle_with_key(bytes_of(data), sha, sig, key);
    }
};

TEST_F(VerifyBundle, AcceptsTheDigestAndSignatureInAnyCaseAndSurroundingWhitespace) {
    EXPECT_TRUE(verify(archive, digest, signature_hex));
    EXPECT_TRUE(verify(archive, upper(digest) + "\n", signature_hex));
    EXPECT_TRUE(verify(archive, "\u00a0\t" + digest + "\u3000\r\n", signature_hex));
    EXPECT_TRUE(verify(archive, digest, "  " + upper(signature_hex) + " \u2003"));
}

TEST_F(VerifyBundle, ReportsEachFailureWithItsText) {
    std::string changed = archive;
    changed[5] ^= 1;
    std::string garbage_digest = "\u00a0zz";
    struct Case {
        std::string name, data, sha, sig, error;
    } cases[] = {
        {"digest one short", archive, digest.substr(1), signature_hex,
         "SHA-256 mismatch (expected " + digest.substr(1) + ", got " + digest + ")"},
        {"text shown as passed", archive, " " + upper(digest.substr(1)) + "\n", signature_hex,
         "SHA-256 mismatch (expected  " + upper(digest.substr(1)) + "\n, got " + digest + ")"},
        {"one byte changed, checked before the signature", changed, digest, "not hex",
         "SHA-256 mismatch (expected " + digest + ", got " + sha256_hex(bytes_of(changed)) + ")"},
        {"63 bytes", archive, digest, signature_hex.substr(2), "Signature must be 64 bytes"},
        {"65 bytes", archive, digest, signature_hex + "00", "Signature must be 64 bytes"},
        {"127 digits", archive, digest, signature_hex.substr(1),
         "Invalid signature hex: Odd number of digits"},
        {"inner space", archive, digest,
         signature_hex.substr(0, 64) + " " + signature_hex.substr(65),
         "Invalid signature hex: Invalid character ' ' at position 64"},
    };
    for (const auto& c : cases) {
        auto result = verify(c.data, c.sha, c.sig);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

TEST_F(VerifyBundle, RejectsSignaturesThatDoNotCoverTheArchive) {
    auto digest_bytes = mirt::support::hex_decode(digest).value();
    std::string raw_digest(digest_bytes.begin(), digest_bytes.end());
    std::string other = archive + "x";
    struct Case {
        std::string name, sig;
    } cases[] = {
        {"signed digest", signer.sign_hex(bytes_of(digest))},
        {"signed raw digest", signer.sign_hex(bytes_of(raw_digest))},
        {"other archive", signer.sign_hex(bytes_of(other))},
        {"other key", Signer::generate().sign_hex(bytes_of(archive))},
        {"scalar plus the group order", with_scalar_plus_order(signature)},
        {"zero", std::string(128, '0')},
    };
    for (const auto& c : cases) {
        auto result = verify(archive, digest, c.sig);
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().starts_with("Ed25519 verification failed: ")) << result.error();
    }
}

TEST(VerifyBundleKey, ChecksTheKeyAfterTheDigestAndBeforeTheSignature) {
    std::string empty_digest = sha256_hex({});
    struct Case {
        std::string key, error;
    } cases[] = {
        {"xy" + std::string(62, '0'),
         "Invalid embedded public key: Invalid character 'x' at position 0"},
        {std::string(63, '1'), "Invalid embedded public key: Odd number of digits"},
        {std::string(62, '1'), "Embedded public key must be 32 bytes"},
        {std::string(66, '1'), "Embedded public key must be 32 bytes"},
        {"", "Embedded public key must be 32 bytes"},
        // y = 2 has no x on the curve
        {"02" + std::string(62, '0'), "Invalid Ed25519 public key: "},
        // y not reduced modulo p
        {"ed" + std::string(60, 'f') + "7f", "Invalid Ed25519 public key: "},
        // the neutral element and a point of order 4: small order, forgeable
        {"01" + std::string(62, '0'), "Invalid Ed25519 public key: "},
        {std::string(64, '0'), "Invalid Ed25519 public key: "},
    };
    for (const auto& c : cases) {
        auto result = verify_bundle_with_key({}, empty_digest, "not even hex", c.key);
        ASSERT_FALSE(result) << c.key;
        EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
        auto wrong_digest = verify_bundle_with_key({}, "00", "", c.key);
        EXPECT_TRUE(wrong_digest.error().starts_with("SHA-256 mismatch")) << c.key;
    }
}

TEST(VerifyBundleKey, EmptyArchiveWithTheKnownAnswerOfRfc8032Passes) {
    const std::string key = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    const std::string signature =
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
        "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
    const std::string empty_digest =
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(sha256_hex({}), empty_digest);
    EXPECT_TRUE(verify_bundle_with_key({}, empty_digest, signature, key));
    EXPECT_FALSE(verify_bundle_with_key(bytes_of("x"), sha256_hex(bytes_of("x")), signature, key));
}

TEST(VerifyBundleKey, BuiltInKeyIsThePublicHalfOfTheDevelopmentKey) {
    if (!std::filesystem::exists(MIRT_DEV_KEY_FILE)) GTEST_SKIP() << "built with a publisher key";
    auto signer = Signer::dev_publisher();
    std::string archive = "archive bytes";
    EXPECT_TRUE(verify_bundle(bytes_of(archive), sha256_hex(bytes_of(archive)),
                              signer.sign_hex(bytes_of(archive))));
    auto foreign = verify_bundle(bytes_of(archive), sha256_hex(bytes_of(archive)),
                                 Signer::generate().sign_hex(bytes_of(archive)));
    ASSERT_FALSE(foreign);
    EXPECT_TRUE(foreign.error().starts_with("Ed25519 verification failed: "));
}

TEST(VerifyBundleKey, WycheproofVectorsGiveTheirExpectedResults) {
    auto file = std::filesystem::path(MIRT_SOURCE_DIR) / "tests/data/wycheproof/ed25519_test.json";
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    auto suite = mirt::support::parse_json_strict(mirt::test::read_text(file));
    ASSERT_TRUE(suite) << suite.error();
    int valid = 0, invalid = 0;
    for (const auto& group : (*suite)["testGroups"]) {
        std::string key = group["publicKey"]["pk"];
        for (const auto& test : group["tests"]) {
            auto message = mirt::support::hex_decode(test["msg"].get<std::string>()).value();
            auto result = verify_bundle_with_key(message, sha256_hex(message),
                                                 test["sig"].get<std::string>(), key);
            bool expected = test["result"] == "valid";
            EXPECT_EQ(result.has_value(), expected)
                << "tcId " << test["tcId"] << " " << test["comment"]
                << (result ? "" : ": " + result.error());
            (expected ? valid : invalid) += 1;
        }
    }
    EXPECT_EQ(valid + invalid, (*suite)["numberOfTests"].get<int>());
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
}

}  // namespace
