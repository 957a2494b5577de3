// mirt-publish as a user runs it: keys, manifests and verification through the built binary.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mirt/bundle_manager/archive_label.hpp"
#include "mirt/bundle_manager/envelope.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/statement.hpp"
#include "mirt/config.hpp"
#include "mirt/crypto.hpp"
#include "support/json.hpp"
#include "support/signer.hpp"
#include "support/test_env.hpp"
#include "support/test_process.hpp"
#include "support/zip_builder.hpp"

namespace {

using mirt::test::ProcessResult;
using mirt::test::read_text;
using mirt::test::run_process;
using mirt::test::write_text;

// The members older clients read, without the statement (whose issue time moves).
mirt::support::Json plain_members(const std::string& manifest) {
    auto doc = mirt::support::parse_json_strict(manifest).value();
    doc.erase("statement");
    return doc;
}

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
                                              "signature", "size", "statement"}));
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
    EXPECT_EQ(plain_members(again.out), plain_members(first.out));
    EXPECT_EQ(read_text(archive), labelled);

    std::string key = (dir / "keys/publisher.key").string();
    auto relabel =
        publish({"sign", "--key", key, "--version", "1.5.0", "--url", "https://h/a", archive});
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
        {{"deploy"}, "unknown command deploy"},
        {{"keyring", "rotate"}, "unknown keyring command rotate"},
        {{"publish", "--out", "x", archive}, "missing --manifest"},
        {{"keygen"}, "missing --out"},
        {{"keygen", "--out"}, "--out needs a value"},
        {{"sign", "--key", key, "--version", "1", "--url", "https://h/a", "--url", "x", archive},
         "--url given twice"},
        {{"sign", "--key", key, "--url", "https://h/a", archive}, "missing --version"},
        {{"sign", "--key", key, "--version", "../1", "--url", "https://h/a", archive},
         "--version: invalid bundle version \"../1\""},
        {{"sign", "--key", key, "--version", "1", "--url", "ftp://h/a", archive},
         "--url must be an absolute https address"},
        {{"sign", "--key", key, "--version", "1", "--url", "http://h/a", archive},
         "--url must be an absolute https address"},
        {{"sign", "--key", key, "--version", "1", "--url", "https://h/a", "--rollout", "101",
          archive},
         "--rollout must be a whole number from 0 to 100"},
        {{"sign", "--key", key, "--version", "1", "--url", "https://h/a", "--revoke", "1,../2",
          archive},
         "--revoke: invalid version ../2"},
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

// The statement a printed manifest carries.
mirt::bundle_manager::ReleaseStatement statement_of(const std::string& manifest) {
    auto doc = mirt::support::parse_json_strict(manifest).value();
    auto envelope = mirt::bundle_manager::parse_envelope(
        doc.at("statement"), mirt::bundle_manager::RELEASE_PAYLOAD_TYPE);
    return mirt::bundle_manager::parse_statement(envelope.value().payload).value();
}

TEST_F(MirtPublish, SignContinuesTheSeqOfThePreviousManifestAndRefreshSignsItAgain) {
    std::string public_key = keygen();
    public_key.pop_back();
    auto first = sign({"--rollout", "20", "--expires-days", "3"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    auto s1 = statement_of(first.out);
    EXPECT_EQ(s1.app, mirt::config::IDENTIFIER);
    EXPECT_EQ(s1.channel, "stable");
    EXPECT_EQ(s1.seq, 1u);
    EXPECT_EQ(s1.rollout, 20u);
    EXPECT_EQ(s1.expires - s1.issued, std::chrono::days(3));
    write_text(manifest, first.out);

    auto second = sign({"--previous", manifest, "--revoke", "1.3.0,1.3.1"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    auto s2 = statement_of(second.out);
    EXPECT_EQ(s2.seq, 2u);
    EXPECT_EQ(s2.revoked, (std::vector<std::string>{"1.3.0", "1.3.1"}));
    EXPECT_EQ(s2.expires - s2.issued, std::chrono::days(30));
    write_text(manifest, second.out);

    std::string key = (dir / "keys/publisher.key").string();
    auto refreshed = publish({"refresh", "--key", key, "--manifest", manifest});
    ASSERT_EQ(refreshed.exit_code, 0) << refreshed.err;
    auto s3 = statement_of(refreshed.out);
    EXPECT_EQ(s3.seq, 3u);
    EXPECT_EQ(s3.revoked, s2.revoked);
    EXPECT_EQ(s3.sha256, s2.sha256);
    EXPECT_EQ(plain_members(refreshed.out), plain_members(second.out));
    write_text(manifest, refreshed.out);
    auto ok = publish({"verify", "--public-key", public_key, "--manifest", manifest, archive});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
}

TEST_F(MirtPublish, VerifyRunsTheStatementChecks) {
    std::string public_key = keygen();
    public_key.pop_back();
    auto signed_ = sign({"--channel", "beta"});
    ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
    write_text(manifest, signed_.out);
    auto stable = publish({"verify", "--public-key", public_key, "--manifest", manifest, archive});
    EXPECT_EQ(stable.exit_code, 1);
    EXPECT_NE(stable.err.find("the release statement is for " +
                              std::string(mirt::config::IDENTIFIER) + " on channel beta"),
              std::string::npos)
        << stable.err;
    auto beta = publish({"verify", "--public-key", public_key, "--manifest", manifest, "--channel",
                         "beta", archive});
    EXPECT_EQ(beta.exit_code, 0) << beta.err;

    auto doc = mirt::support::parse_json_strict(signed_.out).value();
    doc["url"] = "https://127.0.0.1:47443/other.zip";
    write_text(manifest, doc.dump());
    auto moved = publish({"verify", "--public-key", public_key, "--manifest", manifest, "--channel",
                          "beta", archive});
    EXPECT_EQ(moved.exit_code, 1);
    EXPECT_EQ(moved.err,
              "mirt-publish: the manifest's \"url\" differs from the signed statement\n");
}

TEST_F(MirtPublish, KeyListsRotateTheReleaseKeyWithTheOldAndNewRootKeys) {
    std::string publisher_key = keygen();
    publisher_key.pop_back();
    auto made = [&](const std::string& name) {
        auto out = publish({"keygen", "--out", (dir / name).string()});
        EXPECT_EQ(out.exit_code, 0) << out.err;
        return out.out.substr(0, 64);
    };
    std::string root2 = made("root2"), release2 = made("release2");
    std::string draft = (dir / "keyring-2.json").string();
    std::string lists = (dir / "keyrings.json").string();
    auto init = publish({"keyring", "init", "--root", publisher_key + "," + root2,
                         "--root-threshold", "2", "--release", release2, "--out", draft});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    EXPECT_EQ(init.out, "key list 2 drafted in " + draft + "\n");

    auto sign_list = [&](const std::string& key_dir) {
        return publish({"keyring", "sign", "--key", (dir / key_dir / "publisher.key").string(),
                        "--draft", draft, "--keyrings", lists});
    };
    auto verify_lists = [&] {
        return publish({"keyring", "verify", "--public-key", publisher_key, "--keyrings", lists});
    };
    ASSERT_EQ(sign_list("keys").exit_code, 0);
    auto half = verify_lists();
    EXPECT_EQ(half.exit_code, 1);
    EXPECT_EQ(half.err, "mirt-publish: key list 2: root signatures: 1 of 2 needed\n");
    auto second = sign_list("root2");
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "key list 2: 2 signatures\n");
    auto whole = verify_lists();
    EXPECT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(whole.out, "key list 2 in force\n");

    // The release signed by the new release key, the archive still by the publisher key.
    auto signed_ =
        sign({"--release-key", (dir / "release2/publisher.key").string(), "--keyrings", lists});
    ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
    write_text(manifest, signed_.out);
    auto ok = publish({"verify", "--public-key", publisher_key, "--manifest", manifest, archive});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    // The old release key is no longer enough once the list is carried.
    auto old = sign({"--keyrings", lists});
    write_text(manifest, old.out);
    auto refused =
        publish({"verify", "--public-key", publisher_key, "--manifest", manifest, archive});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "mirt-publish: release statement: release signatures: 0 of 1 needed\n");
}

TEST_F(MirtPublish, PublishLaysOutTheStaticFilesAndNamesTheirCacheHeaders) {
    keygen();
    std::string key = (dir / "keys/publisher.key").string();
    auto signed_ = publish({"sign", "--key", key, "--version", "1.4.0", "--url",
                            "https://updates.example/archives/engine-1.4.0.zip", archive});
    ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
    write_text(manifest, signed_.out);
    auto out = dir / "site";
    auto laid = publish({"publish", "--manifest", manifest, "--out", out.string(), archive});
    ASSERT_EQ(laid.exit_code, 0) << laid.err;
    EXPECT_EQ(laid.out,
              "archives/engine-1.4.0.zip  Cache-Control: public, max-age=31536000, immutable\n"
              "channels/stable/manifest.json  Cache-Control: public, max-age=60, must-revalidate\n"
              "manifest.json  Cache-Control: public, max-age=60, must-revalidate\n");
    EXPECT_EQ(read_text(out / "manifest.json"), signed_.out);
    EXPECT_EQ(read_text(out / "channels/stable/manifest.json"), signed_.out);
    EXPECT_EQ(read_text(out / "archives/engine-1.4.0.zip"), read_text(archive));

    // A published archive never changes under its name.
    write_archive({{"server.js", "// another engine\n"}});
    auto other = publish({"sign", "--key", key, "--version", "1.4.0", "--url",
                          "https://updates.example/archives/engine-1.4.0.zip", archive});
    write_text(manifest, other.out);
    auto again = publish({"publish", "--manifest", manifest, "--out", out.string(), archive});
    EXPECT_EQ(again.exit_code, 2);
    EXPECT_NE(again.err.find("archives/engine-1.4.0.zip is already published with other bytes"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(read_text(out / "manifest.json"), signed_.out);
}

}  // namespace
