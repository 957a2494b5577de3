// Signed envelopes, key lists, release statements and the version rules of channels: the pieces
// the update checks are built from, without a network.

#include <gtest/gtest.h>

#include "mirt/bundle_manager/envelope.hpp"
#include "mirt/bundle_manager/keyring.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/rollout.hpp"
#include "mirt/bundle_manager/statement.hpp"
#include "mirt/bundle_manager/version.hpp"
#include "mirt/config.hpp"
#include "mirt/crypto.hpp"
#include "support/release_signing.hpp"
#include "support/signer.hpp"
#include "support/test_env.hpp"

namespace {

using namespace mirt::bundle_manager;
using mirt::support::Json;
using mirt::support::WallTime;
using mirt::test::signed_envelope;
using mirt::test::Signer;

const WallTime NOW = mirt::support::parse_utc_seconds("2026-12-16T08:00:00Z").value();

TEST(ReleaseTrust, PreAuthenticationEncodingIsTheDsseOne) {
    // The example of the published DSSE protocol.
    EXPECT_EQ(pre_authentication_encoding("http://example.com/HelloWorld", "hello world"),
              "DSSEv1 29 http://example.com/HelloWorld 11 hello world");
}

TEST(ReleaseTrust, UtcTimesReadBackAndRefuseOtherForms) {
    EXPECT_EQ(mirt::support::format_utc_seconds(NOW), "2026-12-16T08:00:00Z");
    for (const char* bad :
         {"2026-12-16T08:00:00", "2026-12-16T08:00:00+00:00", "2026-02-30T08:00:00Z",
          "2026-12-16T24:00:00Z", "2026-12-16 08:00:00Z", "2026-12-16T08:00:00.5Z", ""}) {
        auto parsed = mirt::support::parse_utc_seconds(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error(), std::string("invalid UTC time \"") + bad + "\"");
    }
}

TEST(ReleaseTrust, EnvelopeReadsBackAndNamesWhatIsWrong) {
    auto key = Signer::generate();
    auto envelope = signed_envelope(RELEASE_PAYLOAD_TYPE, "{\"a\":1}", {&key});
    Json doc = envelope_json(envelope);
    auto read = parse_envelope(doc, RELEASE_PAYLOAD_TYPE);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->payload, "{\"a\":1}");
    EXPECT_EQ(read->signatures.size(), 1u);
    EXPECT_EQ(read->signatures[0].keyid, key.public_key_hex());

    struct Case {
        const char* name;
        Json change;
        std::string error;
    } cases[] = {
        {"other type",
         {{"payloadType", KEYRING_PAYLOAD_TYPE}},
         "envelope: payload type \"application/vnd.mirt.keyring+json\", expected "
         "\"application/vnd.mirt.release+json\""},
        {"payload not base64", {{"payload", "e30 ="}}, "envelope: \"payload\" is not base64"},
        {"payload missing", {{"payload", nullptr}}, "envelope: \"payload\" must be a string"},
        {"signatures not a list",
         {{"signatures", "x"}},
         "envelope: \"signatures\" must be an array"},
        {"sig not base64",
         {{"signatures", {{{"keyid", "k"}, {"sig", "!"}}}}},
         "envelope: \"sig\" is not base64"},
    };
    for (const auto& c : cases) {
        Json changed = doc;
        changed.update(c.change);
        auto parsed = parse_envelope(changed, RELEASE_PAYLOAD_TYPE);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
}

TEST(ReleaseTrust, ThresholdCountsDistinctKeysOfTheSetWhoseSignatureCoversTypeAndPayload) {
    auto a = Signer::generate(), b = Signer::generate(), c = Signer::generate();
    auto outsider = Signer::generate();
    KeySet set{{a.public_key_hex(), b.public_key_hex(), c.public_key_hex()}, 2};
    auto two = signed_envelope(RELEASE_PAYLOAD_TYPE, "p", {&a, &c});
    EXPECT_TRUE(check_signers(two, set, "release"));

    struct Case {
        const char* name;
        Envelope envelope;
    } cases[] = {
        {"one key", signed_envelope(RELEASE_PAYLOAD_TYPE, "p", {&a})},
        {"one key twice", signed_envelope(RELEASE_PAYLOAD_TYPE, "p", {&a, &a})},
        {"a key outside the set", signed_envelope(RELEASE_PAYLOAD_TYPE, "p", {&a, &outsider})},
    };
    for (const auto& c : cases) {
        auto checked = check_signers(c.envelope, set, "release");
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error(), "release signatures: 1 of 2 needed") << c.name;
    }
    // The payload type is signed too: the same bytes under another type do not verify.
    auto retyped = two;
    retyped.payload_type = KEYRING_PAYLOAD_TYPE;
    EXPECT_EQ(check_signers(retyped, set, "release").error(), "release signatures: 0 of 2 needed");
    auto changed = two;
    changed.payload = "q";
    EXPECT_FALSE(check_signers(changed, set, "release"));
    // A key id that names a set key but carries another key's signature counts for nobody.
    auto forged = signed_envelope(RELEASE_PAYLOAD_TYPE, "p", {&outsider, &c});
    forged.signatures[0].keyid = b.public_key_hex();
    EXPECT_EQ(check_signers(forged, set, "release").error(), "release signatures: 1 of 2 needed");
}

TEST(ReleaseTrust, BuiltInKeyListIsThePublisherKeyForRootAndRelease) {
    Keyring builtin = builtin_keyring();
    EXPECT_EQ(builtin.version, 1u);
    EXPECT_EQ(builtin.expires, std::nullopt);
    EXPECT_EQ(builtin.root, (KeySet{{mirt::config::PUBLISHER_KEY}, 1}));
    EXPECT_EQ(builtin.release, builtin.root);
    EXPECT_TRUE(allows_channel(builtin, mirt::config::UPDATE_CHANNEL));
    EXPECT_TRUE(check_keyring_current(builtin, NOW + std::chrono::years(100)));
}

class KeyChain : public ::testing::Test {
  protected:
    Signer publisher = Signer::dev_publisher();
    Signer r1 = Signer::generate(), r2 = Signer::generate(), r3 = Signer::generate();
    Signer release = Signer::generate();

    // Version 2: three root keys, two needed.
    Keyring two_of_three() {
        auto keyring = mirt::test::keyring_of(2, {&r1, &r2, &r3}, {&release}, NOW);
        keyring.root.threshold = 2;
        return keyring;
    }
    static Envelope list(const Keyring& keyring, std::initializer_list<const Signer*> signers) {
        return signed_envelope(KEYRING_PAYLOAD_TYPE, keyring_json(keyring).dump(), signers);
    }
};

TEST_F(KeyChain, NewerListsAreTrustedWhenTheOldAndTheNewRootKeysSignThem) {
    Envelope v2 = list(two_of_three(), {&publisher, &r1, &r3});
    auto trusted = advance_keyring(builtin_keyring(), std::vector{v2});
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(*trusted, two_of_three());

    // One root key lost: the other two carry version 3 with a replacement.
    Signer r4 = Signer::generate();
    Signer release2 = Signer::generate();
    auto v3_keys = mirt::test::keyring_of(3, {&r1, &r2, &r4}, {&release2}, NOW);
    v3_keys.root.threshold = 2;
    Envelope v3 = list(v3_keys, {&r1, &r2, &r4});
    auto third = advance_keyring(builtin_keyring(), std::vector{v3, v2});
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(*third, v3_keys);
    // Lists at or below the trusted one are passed over.
    EXPECT_EQ(advance_keyring(*third, std::vector{v2, v3}).value(), v3_keys);
}

TEST_F(KeyChain, ListsBelowThresholdOrOutOfSequenceAreRefused) {
    Signer thief = Signer::generate();
    auto v3_keys = mirt::test::keyring_of(3, {&thief}, {&thief}, NOW);
    struct Case {
        const char* name;
        Keyring from;
        std::vector<Envelope> lists;
        std::string error;
    } cases[] = {
        {"not signed by the old root",
         builtin_keyring(),
         {list(two_of_three(), {&r1, &r2})},
         "key list 2: previous root signatures: 0 of 1 needed"},
        {"below its own threshold",
         builtin_keyring(),
         {list(two_of_three(), {&publisher, &r1})},
         "key list 2: root signatures: 1 of 2 needed"},
        {"one old root of two needed",
         two_of_three(),
         {list(v3_keys, {&r1, &thief})},
         "key list 3: previous root signatures: 1 of 2 needed"},
        {"a version skipped",
         builtin_keyring(),
         {list(v3_keys, {&publisher, &thief})},
         "key list 3: list 2 is missing"},
        {"signed by a release key",
         two_of_three(),
         {list(v3_keys, {&release, &thief})},
         "key list 3: previous root signatures: 0 of 2 needed"},
    };
    for (const auto& c : cases) {
        auto trusted = advance_keyring(c.from, c.lists);
        ASSERT_FALSE(trusted) << c.name;
        EXPECT_EQ(trusted.error(), c.error) << c.name;
    }
}

TEST_F(KeyChain, KeyListsExpireAndSayWhen) {
    Keyring keyring = two_of_three();
    EXPECT_TRUE(check_keyring_current(keyring, NOW + std::chrono::days(364)));
    EXPECT_EQ(check_keyring_current(keyring, NOW + std::chrono::days(365)).error(),
              "key list 2 expired on 2027-12-16T08:00:00Z");
    // The payload read back: invalid key sets are refused with the member named.
    Json doc = keyring_json(keyring);
    EXPECT_EQ(parse_keyring(doc.dump()).value(), keyring);
    struct Case {
        const char* name;
        Json root;
        std::string error;
    } cases[] = {
        {"threshold above the keys",
         {{"keys", {r1.public_key_hex()}}, {"threshold", 2}},
         "\"root\": the threshold must be between 1 and the number of keys"},
        {"threshold zero",
         {{"keys", {r1.public_key_hex()}}, {"threshold", 0}},
         "\"root\": the threshold must be between 1 and the number of keys"},
        {"key twice",
         {{"keys", {r1.public_key_hex(), r1.public_key_hex()}}, {"threshold", 1}},
         "\"root\": a key is listed twice"},
        {"short key",
         {{"keys", {"abcd"}}, {"threshold", 1}},
         "\"root\": a key must be 64 lower-case hex digits"},
    };
    for (const auto& c : cases) {
        Json changed = doc;
        changed["root"] = c.root;
        auto parsed = parse_keyring(changed.dump());
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
    doc["expires"] = nullptr;
    EXPECT_EQ(parse_keyring(doc.dump()).error(), "\"expires\" must be a UTC time");
}

TEST(ReleaseTrust, StatementReadsBackAndEachPlainMemberMustMatchIt) {
    std::string archive = "archive bytes";
    auto s =
        mirt::test::statement_for("1.2.0", "https://h/a.zip", mirt::test::bytes_of(archive), NOW);
    s.min_app_version = "1.0";
    s.revoked = {"1.1.0"};
    s.rollout = 25;
    auto read = parse_statement(statement_json(s).dump());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, s);

    OtaManifest manifest{s.version, s.min_app_version, s.url, s.sha256, "sig", s.size, {}, {}};
    EXPECT_TRUE(check_plain_members(manifest, s));
    struct Case {
        const char* member;
        void (*change)(OtaManifest&);
    } cases[] = {
        {"version", [](OtaManifest& m) { m.version = "9999"; }},
        {"url", [](OtaManifest& m) { m.url = "https://evil/a.zip"; }},
        {"sha256", [](OtaManifest& m) { m.sha256 = std::string(64, '0'); }},
        {"size", [](OtaManifest& m) { m.size = 1; }},
        {"size", [](OtaManifest& m) { m.size = std::nullopt; }},
        {"minAppVersion", [](OtaManifest& m) { m.min_app_version = std::nullopt; }},
    };
    for (const auto& c : cases) {
        OtaManifest changed = manifest;
        c.change(changed);
        EXPECT_EQ(
            check_plain_members(changed, s).error(),
            std::string("the manifest's \"") + c.member + "\" differs from the signed statement");
    }
    Json bad = statement_json(s);
    bad["rollout"] = 101;
    EXPECT_EQ(parse_statement(bad.dump()).error(), "\"rollout\" must be between 0 and 100");
    bad = statement_json(s);
    bad["revoked"] = {"../x"};
    EXPECT_EQ(parse_statement(bad.dump()).error(), "\"revoked\" must be an array of versions");
    bad = statement_json(s);
    bad.erase("seq");
    EXPECT_EQ(parse_statement(bad.dump()).error(), "\"seq\" must be an unsigned integer");
}

TEST(ReleaseTrust, PrereleasesSortBelowTheirReleaseInUpdateDecisionsOnly) {
    struct Case {
        const char *a, *b;
        bool update_lt_ab, prerelease_a;
    } cases[] = {
        {"2.0.0-rc.1", "2.0.0", true, true},       {"2.0.0", "2.0.0-rc.1", false, false},
        {"2.0.0-rc.1", "2.0.0-rc.2", false, true}, {"1.9.0", "2.0.0-rc.1", true, false},
        {"2.0.0+7", "2.0.0", false, false},        {"2.0.0-rc.1+7", "2.0.1", true, true},
        {"2.0.0+build-7", "2.0.0", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update_lt(c.a, c.b), c.update_lt_ab) << c.a << " < " << c.b;
        EXPECT_EQ(is_prerelease(c.a), c.prerelease_a) << c.a;
    }
    // The plain order is unchanged: suffixes are ignored.
    EXPECT_FALSE(version_lt("2.0.0-rc.1", "2.0.0"));
}

TEST(ReleaseTrust, RolloutBucketIsStableAndRaisingThePercentOnlyAddsInstalls) {
    mirt::test::IsolatedHome home;
    Store store;
    auto id = install_id(store).value();
    EXPECT_EQ(install_id(store).value(), id);  // kept, not made again
    EXPECT_EQ(mirt::test::read_text(home.data_dir() / INSTALL_ID_FILE), id);
    EXPECT_EQ(rollout_bucket(id, "2.0.0"), rollout_bucket(id, "2.0.0"));
    // Over many installs the buckets spread: a 10% rollout reaches roughly a tenth.
    int reached = 0;
    for (int i = 0; i < 2000; ++i) {
        reached += rollout_bucket(std::to_string(i), "2.0.0") < 10 ? 1 : 0;
    }
    EXPECT_GT(reached, 140);
    EXPECT_LT(reached, 260);
    unsigned bucket = rollout_bucket(id, "2.0.0");
    EXPECT_FALSE(in_rollout(store, "2.0.0", bucket));
    EXPECT_TRUE(in_rollout(store, "2.0.0", bucket + 1));
    EXPECT_TRUE(in_rollout(store, "2.0.0", 100));
}

}  // namespace
