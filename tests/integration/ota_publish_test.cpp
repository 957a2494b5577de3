// mirt-publish as a user runs it: keys, manifests and verification through the built binary.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mirt/bundle_manager/archive_label.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "mirt/crypto.hpp"
#include "support/json.hpp"
#include "support/test_process.hpp"
#include "support/signer.hpp"
#include "support/test_env.hpp"
#include "support/zip_builder.hpp"

namespace {

using mirt::test::ProcessResult;
using mirt::test::read_text;
using mirt::test::run_process;
using mirt::test::write_text;

ProcessResult publish(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(MIRT_BIN_DIR) + "/mirt-publish");
    return run_process(args);
}

class MirtPublish : public ::testing::Test {
  protected:
    mirt::test::TempDir dir;
    std::string archive = (dir / "engine.zip").string();
    std::string manifest = (dir / "manifest.json").string();

    void SetUp() override { write_archive({{"server.js", "// engine\n"}}); }

    void write_archive(const std::map<std::string, std::string>& files) {
        auto zip = mirt::test::make_engine_archive(files);
        write_text(archive, std::string(zip.begin(), zip.end()));
    }
    std::optional<std::string> named_version() const {
        std::string bytes = read_text(archive);
        return mirt::bundle_manager::archive_named_version(mirt::test::bytes_of(bytes)).value();
    }

    std::string keygen() {
        auto made = publish({"keygen", "--out", (dir / "keys").string()});
        EXPECT_EQ(made.exit_code, 0) << made.err;
        return made.out;
    }
    ProcessResult sign(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            "sign",  "--key", (dir / "keys/publisher.key").string(), "--version",
            "1.4.0", "--url", "https://127.0.0.1:47443/engine.zip"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(archive);
        return publish(args);
    }
};

TEST_F(MirtPublish, KeygenWritesAnOwnerOnlyKeyOnceAndPrintsOnlyThePublicKey) {
    std::string printed = keygen();
    ASSERT_EQ(printed.size(), 65u) << printed;
    EXPECT_EQ(printed.find_first_not_of("0123456789abcdef"), 64u);
    auto key_file = dir / "keys/publisher.key";
    std::string pem = read_text(key_file);
    EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << "PKCS#8 PEM expected";
    struct stat info {};
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The file holds the secret of the printed public key.
    auto signer = mirt::test::Signer::from_pem_file(key_file);
    EXPECT_EQ(signer.public_key_hex() + "\n", printed);

    auto again = publish({"keygen", "--out", (dir / "keys").string()});
    EXPECT_EQ(again.exit_code, 2);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_EQ(read_text(key_file), pem);
}

TEST_F(MirtPublish, SignPrintsAManifestThatTheApplicationAccepts) {
    std::string public_key = keygen();
    public_key.pop_back();
    auto signed_ = sign({"--min-app-version", "1.2"});
    ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
    EXPECT_EQ(signed_.out.find("PRIVATE"), std::string::npos);

    auto parsed = mirt::bundle_manager::parse_manifest(signed_.out);
    ASSERT_TRUE(parsed) << parsed.error() << "\n" << signed_.out;
    EXPECT_EQ(parsed->version, "1.4.0");
    EXPECT_EQ(parsed->min_app_version, "1.2");
    EXPECT_EQ(parsed->url, "https://127.0.0.1:47443/engine.zip");
    EXPECT_EQ(parsed->size, read_text(archive).size());
    auto doc = mirt::support::parse_json_strict(signed_.out).value();
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "minAppVersion", "url", "sha256",
                                              "signature", "size"}));
    std::string bytes = read_text(archive);
    EXPECT_TRUE(mirt::crypto::verify_bundle_with_key(mirt::test::bytes_of(bytes), parsed->sha256,
                                                     parsed->signature, public_key));

    auto bare = sign();
    ASSERT_EQ(bare.exit_code, 0) << bare.err;
    EXPECT_EQ(bare.out.find("minAppVersion"), std::string::npos);
}

TEST_F(MirtPublish, SignNamesTheVersionInTheArchiveOnceAndRefusesAnotherOne) {
    keygen();
    ASSERT_EQ(named_version(), std::nullopt);
    auto first = sign();
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(named_version(), "1.4.0");
    std::string labelled = read_text(archive);
    // Signing again leaves the archive as it is: the manifest stays valid for the same bytes.
    auto again = sign();
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(read_text(archive), labelled);

    std::string key = (dir / "keys/publisher.key").string();
    auto relabel = publish({"sign", "--key", key, "--version", "1.5.0", "--url", "https://h/a",
                            archive});
    EXPECT_EQ(relabel.exit_code, 2);
    EXPECT_NE(relabel.err.find("names version 1.4.0 but --version is 1.5.0"), std::string::npos)
        << relabel.err;
    EXPECT_EQ(relabel.out, "");
    EXPECT_EQ(read_text(archive), labelled);
}

TEST_F(MirtPublish, SignRefusesWhatIsNoEngineArchive) {
    keygen();
    struct Case {
        std::string content;
        std::string error;
    } cases[] = {
        {std::string("PK\3\4engine\0bytes", 16), " is not a ZIP archive: "},
        {"", " is not a ZIP archive: "},
    };
    for (const auto& c : cases) {
        write_text(archive, c.content);
        auto result = sign();
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        EXPECT_EQ(read_text(archive), c.content);
    }
    write_archive({{"index.html", "<p>no server</p>"}});
    std::string bytes = read_text(archive);
    auto no_server = sign();
    EXPECT_EQ(no_server.exit_code, 2);
    EXPECT_NE(no_server.err.find(" holds no server.js"), std::string::npos) << no_server.err;
    EXPECT_EQ(read_text(archive), bytes);
}

TEST_F(MirtPublish, VerifyPassesTheRightArchiveAndNamesTheFailureOfAWrongOne) {
    std::string public_key = keygen();
    public_key.pop_back();
    write_text(manifest, sign().out);
    auto ok = publish({"verify", "--public-key", public_key, "--manifest", manifest, archive});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out, "ok\n");

    auto other_key = mirt::test::Signer::generate().public_key_hex();
    auto foreign = publish({"verify", "--public-key", other_key, "--manifest", manifest, archive});
    EXPECT_EQ(foreign.exit_code, 1);
    EXPECT_TRUE(foreign.err.starts_with("mirt-publish: Ed25519 verification failed: "))
        << foreign.err;

    write_text(archive, "changed");
    auto changed = publish({"verify", "--public-key", public_key, "--manifest", manifest, archive});
    EXPECT_EQ(changed.exit_code, 1);
    EXPECT_TRUE(changed.err.starts_with("mirt-publish: SHA-256 mismatch (expected "))
        << changed.err;
    EXPECT_EQ(changed.out, "");
}

TEST_F(MirtPublish, BadArgumentsExitWithTwoAndSayWhy) {
    keygen();
    write_text(manifest, R"({"version":"1"})");
    std::string key = (dir / "keys/publisher.key").string();
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{}, "missing command"},
        {{"publish"}, "unknown command publish"},
        {{"keygen"}, "missing --out"},
        {{"keygen", "--out"}, "--out needs a value"},
        {{"sign", "--key", key, "--version", "1", "--url", "https://h/a", "--url", "x", archive},
         "--url given twice"},
        {{"sign", "--key", key, "--url", "https://h/a", archive}, "missing --version"},
        {{"sign", "--key", key, "--version", "../1", "--url", "https://h/a", archive},
         "--version: invalid bundle version \"../1\""},
        {{"sign", "--key", key, "--version", "1", "--url", "ftp://h/a", archive},
         "--url must be an absolute http or https address"},
        {{"sign", "--key", key, "--version", "1", "--url", "https://h/a"}, "missing ARCHIVE"},
        {{"sign", "--key", key, "--version", "1", "--url", "https://h/a", "--colour", "x", archive},
         "unknown option --colour"},
        {{"sign", "--key", archive, "--version", "1", "--url", "https://h/a", archive},
         " is not an Ed25519 secret key in PKCS#8 PEM form"},
        {{"sign", "--key", key, "--version", "1", "--url", "https://h/a", archive + ".gone"},
         "cannot read archive "},
        {{"verify", "--public-key", "00", "--manifest", manifest, archive, archive},
         "unexpected argument "},
    };
    for (const auto& c : cases) {
        auto result = publish(c.args);
        EXPECT_EQ(result.exit_code, 2) << c.error;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << c.error;
    }
    auto invalid = publish({"verify", "--public-key", "00", "--manifest", manifest, archive});
    EXPECT_EQ(invalid.exit_code, 1);
    EXPECT_EQ(invalid.err, "mirt-publish: invalid manifest: missing key \"url\"\n");

    auto help = publish({"sign", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("mirt-publish sign --key FILE"), std::string::npos);
}

}  // namespace
