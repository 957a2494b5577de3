// The attacks on the update manifest, each against the real loopback HTTPS update server: what
// a host, CDN or proxy that serves the manifest could do, and what the signed release statement
// makes of it.

#include <sys/stat.h>

#include <functional>

#include "mirt/bundle_manager/keyring.hpp"
#include "mirt/bundle_manager/probation.hpp"
#include "mirt/bundle_manager/rollout.hpp"
#include "mirt/bundle_manager/trust.hpp"
#include "mirt/config.hpp"
#include "mirt/crypto.hpp"
#include "support/memory_maps.hpp"
#include "support/ota_fixture.hpp"
#include "support/release_signing.hpp"

namespace {

using namespace std::chrono_literals;
using mirt::bundle_manager::ReleaseStatement;
using mirt::support::Json;
using mirt::support::WallTime;
using mirt::test::Signer;
using spdlog::level::info;
using spdlog::level::warn;
using Strings = std::vector<std::string>;
namespace bm = mirt::bundle_manager;

class OtaTrust : public mirt::test::OtaFixture {
  protected:
    Signer publisher = Signer::dev_publisher();
    WallTime now = std::chrono::floor<std::chrono::seconds>(mirt::support::wall_now());
    Strings announced;

    OtaTrust() { set_clock(now); }

    void set_clock(WallTime when) { store.settings.lock()->trust_clock = when; }
    void set_statement_required(std::optional<bool> required) {
        store.settings.lock()->statement_required = required;
    }

    // A labelled archive of `version` on the server, and its statement.
    ReleaseStatement release(const std::string& version, std::uint64_t seq = 1) {
        auto zip = mirt::test::make_engine_archive(
            {{"server.js", "// engine " + version + "\n"}, {".mirt-version", version}});
        std::string name = "/bundle-" + version + ".zip";
        mirt::test::write_text(server.root() / name.substr(1), std::string(zip.begin(), zip.end()));
        auto statement = mirt::test::statement_for(version, server.url(name), zip, now);
        statement.seq = seq;
        archives[version] = std::move(zip);
        return statement;
    }
    Json manifest(const ReleaseStatement& s) {
        return mirt::test::signed_manifest(s, archives.at(s.version), {&publisher});
    }
    Json manifest(const ReleaseStatement& s, std::initializer_list<const Signer*> signers,
                  const std::vector<bm::Envelope>& keyrings = {}) {
        return mirt::test::signed_manifest(s, archives.at(s.version), signers, keyrings);
    }
    void serve(const Json& m, const std::string& path = "manifest.json") {
        mirt::test::write_text(server.root() / path, m.dump(2));
    }

    std::expected<void, std::string> check() {
        server.clear_requests();
        return bm::prepare_update(store, mirt::config::APP_VERSION, std::nullopt,
                                  [this](const std::string& v) { announced.push_back(v); });
    }
    Json status() { return bm::ota_status(store); }
    // The check passed the release by: only the manifest was fetched, nothing staged.
    void expect_refused(std::string_view reason, const std::string& name) {
        auto result = check();
        EXPECT_TRUE(result) << name << ": " << result.error();
        EXPECT_EQ(server.requests(), Strings{"/manifest.json"}) << name;
        EXPECT_EQ(pending_version(), std::nullopt) << name;
        EXPECT_EQ(status()["reason"], reason) << name;
        bm::set_update_reason(store, std::nullopt);
    }

    std::map<std::string, mirt::test::ZipBytes> archives;
};

TEST_F(OtaTrust, SignedReleaseIsStagedAndItsStateKeptPrivately) {
    install("1.0.0", true);
    serve(manifest(release("1.1.0")));
    ASSERT_TRUE(check());
    EXPECT_EQ(pending_version(), "1.1.0");
    EXPECT_EQ(announced, Strings{"1.1.0"});
    auto state = bm::load_trust_state();
    ASSERT_TRUE(state.seen.contains("stable"));
    EXPECT_EQ(state.seen["stable"].seq, 1u);
    EXPECT_EQ(state.last_issued, now - 1h);
    struct stat info {};
    ASSERT_EQ(::stat((home.data_dir() / bm::TRUST_FILE).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(status()["updatesStale"], false);
}

TEST_F(OtaTrust, ReplayedManifestPastItsExpiryIsReportedNotSilent) {
    install("1.0.0", true);
    serve(manifest(release("1.0.0")));
    ASSERT_TRUE(check());
    EXPECT_EQ(status()["reason"], nullptr);
    // Three weeks on, the same manifest is still served.
    set_clock(now + std::chrono::days(21));
    logs.clear();
    expect_refused("update_expired", "replay");
    EXPECT_EQ(messages(warn),
              Strings{"update check failed: the release statement expired on " +
                      mirt::support::format_utc_seconds(now + std::chrono::days(7))});
    EXPECT_EQ(status()["updatesStale"], true);
    EXPECT_EQ(status()["reason"], "updates_stale");
}

TEST_F(OtaTrust, EachSignedFieldChangedInThePlainMembersIsRefused) {
    install("1.0.0", true);
    auto s = release("1.1.0");
    s.min_app_version = "0.1";
    release("0.9.0");  // an older signed archive on the same server
    Json signed_manifest = manifest(s);
    struct Case {
        const char* member;
        Json value;
    } cases[] = {
        {"version", "9999"},
        {"url", server.url("/bundle-0.9.0.zip")},
        {"sha256", mirt::crypto::sha256_hex(archives.at("0.9.0"))},
        {"size", 1},
        {"minAppVersion", nullptr},
    };
    for (const auto& c : cases) {
        Json changed = signed_manifest;
        if (c.value.is_null()) {
            changed.erase(c.member);
        } else {
            changed[c.member] = c.value;
        }
        serve(changed);
        expect_refused("manifest_mismatch", c.member);
    }
}

// Manifests refused before their release is looked at, each with its reason and the text the
// log gives. A refused manifest teaches the install nothing: its trust state stays as it was.
TEST_F(OtaTrust, StatementsRefusedNameTheirCheckAndChangeNothing) {
    install("1.0.0", true);
    const WallTime start = now;
    Signer r1 = Signer::generate(), r2 = Signer::generate(), release_key = Signer::generate();
    // Key list 2: the publisher and r1 as roots, a release key of its own.
    auto v2 = mirt::test::keyring_of(2, {&publisher, &r1}, {&release_key}, now);
    auto v2_list = mirt::test::signed_envelope(bm::KEYRING_PAYLOAD_TYPE,
                                               bm::keyring_json(v2).dump(), {&publisher, &r1});
    const std::string id = mirt::config::IDENTIFIER;
    struct Case {
        const char* name;
        std::string_view reason;
        std::string text;
        std::function<void()> serve_attack;
    } cases[] = {
        {"no statement where the build requires one", "statement_missing",
         "the manifest carries no signed release statement",
         [&] {
             set_statement_required(true);
             server.publish("1.1.0", engine("1.1.0"));
         }},
        {"envelope stripped after one was seen", "statement_missing",
         "the manifest carries no signed release statement",
         [&] {
             serve(manifest(release("1.0.0")));
             ASSERT_TRUE(check());
             // Today's manifest form, validly signed archive, no statement.
             server.publish("1.1.0", engine("1.1.0"));
         }},
        {"another app", "statement_mismatch",
         "the release statement is for org.example.other on channel stable, not " + id +
             " on channel stable",
         [&] {
             auto s = release("1.1.0");
             s.app = "org.example.other";
             serve(manifest(s));
         }},
        {"another channel", "statement_mismatch",
         "the release statement is for " + id + " on channel beta, not " + id +
             " on channel stable",
         [&] {
             auto s = release("1.1.0");
             s.channel = "beta";
             serve(manifest(s));
         }},
        {"key list signed below its threshold", "keyring_invalid",
         "key list 2: root signatures: 1 of 2 needed",
         [&] {
             auto two_roots = mirt::test::keyring_of(2, {&r1, &r2}, {&release_key}, now);
             two_roots.root.threshold = 2;
             auto list = mirt::test::signed_envelope(
                 bm::KEYRING_PAYLOAD_TYPE, bm::keyring_json(two_roots).dump(), {&publisher, &r1});
             serve(manifest(release("1.1.0"), {&release_key}, {list}));
         }},
        {"key list past its expiry", "keyring_expired",
         "key list 2 expired on " + mirt::support::format_utc_seconds(*v2.expires),
         [&] {
             serve(manifest(release("1.0.0"), {&release_key}, {v2_list}));
             ASSERT_TRUE(check());
             // A year on, nobody signed the next list: releases are fresh, the keys are not.
             now = *v2.expires + 1h;
             set_clock(now);
             serve(manifest(release("1.1.0", 2), {&release_key}, {v2_list}));
         }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(home.data_dir() / bm::TRUST_FILE);
        bm::clear_pending();  // a case that fails must not leave the next one a pending bundle
        now = start;
        set_clock(now);
        c.serve_attack();
        auto before = bm::load_trust_state();
        logs.clear();
        expect_refused(c.reason, c.name);
        EXPECT_EQ(messages(warn), Strings{"update check failed: " + c.text}) << c.name;
        EXPECT_EQ(bm::load_trust_state(), before) << c.name;
        set_statement_required(std::nullopt);
    }
}

TEST_F(OtaTrust, SeqGoingDownIsPassedOverAndTheSameSeqMustSayTheSame) {
    install("1.0.0", true);
    serve(manifest(release("1.0.0", 5)));
    ASSERT_TRUE(check());
    serve(manifest(release("1.1.0", 4)));
    logs.clear();
    ASSERT_TRUE(check());
    EXPECT_EQ(server.requests(), Strings{"/manifest.json"});
    EXPECT_EQ(messages(warn), Strings{});
    EXPECT_EQ(messages(info), Strings{"passing over an older release statement (seq 4)"});
    EXPECT_EQ(status()["reason"], nullptr);

    serve(manifest(release("1.1.0", 5)));
    expect_refused("seq_conflict", "same seq, other content");
    EXPECT_EQ(bm::load_trust_state().seen["stable"].seq, 5u);
}

TEST_F(OtaTrust, RotatedReleaseKeyIsAcceptedWithoutANewBuildAndTheOldOneIsDropped) {
    install("1.0.0", true);
    Signer r1 = Signer::generate(), new_release = Signer::generate();
    auto v2 = mirt::test::keyring_of(2, {&publisher, &r1}, {&new_release}, now);
    auto list = mirt::test::signed_envelope(bm::KEYRING_PAYLOAD_TYPE, bm::keyring_json(v2).dump(),
                                            {&publisher, &r1});
    serve(manifest(release("1.1.0"), {&new_release}, {list}));
    ASSERT_TRUE(check());
    EXPECT_EQ(pending_version(), "1.1.0");
    EXPECT_EQ(bm::trusted_keyring(), v2);

    // The old release key, stolen, signs a newer release; the key list is left out. Only the
    // manifest is fetched and the release signed with the new key stays the pending one.
    serve(manifest(release("1.2.0", 2), {&publisher}));
    auto result = check();
    EXPECT_TRUE(result) << result.error();
    EXPECT_EQ(server.requests(), Strings{"/manifest.json"});
    EXPECT_EQ(pending_version(), "1.1.0");
    EXPECT_EQ(status()["reason"], "statement_invalid");
    EXPECT_EQ(bm::trusted_keyring(), v2);
}

TEST_F(OtaTrust, RevocationsClearPendingReportTheRunningOneAndNeverDowngrade) {
    install("1.0.0", true);
    install("1.1.0", false);
    auto s = release("1.0.0", 1);
    s.revoked = {"1.1.0"};
    serve(manifest(s));
    ASSERT_TRUE(check());
    EXPECT_EQ(pending_version(), std::nullopt);
    // The bundle staged before the check is never announced: the revocation cleared it first.
    EXPECT_EQ(announced, Strings{});
    EXPECT_EQ(bm::bad_versions(), (std::vector<bm::BadVersion>{{"1.1.0", "version_revoked"}}));
    EXPECT_EQ(messages(warn), (Strings{"v1.1.0 was revoked by the publisher",
                                       "cleared the revoked pending bundle v1.1.0"}));

    // The running version revoked with an older one signed: reported, nothing installed.
    auto older = release("0.9.0", 2);
    older.revoked = {"1.0.0"};
    serve(manifest(older));
    ASSERT_TRUE(check());
    EXPECT_EQ(status()["reason"], "version_revoked");
    EXPECT_EQ(pending_version(), std::nullopt);
    EXPECT_EQ(active_version(), "1.0.0");

    // With a newer one offered, it is staged.
    auto newer = release("1.2.0", 3);
    newer.revoked = {"1.0.0", "1.1.0"};
    serve(manifest(newer));
    ASSERT_TRUE(check());
    EXPECT_EQ(pending_version(), "1.2.0");
}

TEST_F(OtaTrust, FirstStartDownloadSkipsARevokedVersion) {
    ASSERT_TRUE(bm::mark_bad_version(store, "1.1.0", "version_revoked"));
    serve(manifest(release("1.1.0")));
    server.clear_requests();
    auto bundle = bm::ensure_bundle(store, "1.0.0", mirt::ignore_progress);
    ASSERT_FALSE(bundle);
    EXPECT_EQ(bundle.error().text,
              "Couldn't download the Mirt engine: engine v1.1.0 was withdrawn");
    EXPECT_EQ(server.requests(), Strings{"/manifest.json"});
}

TEST_F(OtaTrust, AnArchiveAddressThatIsNotHttpsIsRefused) {
    install("1.0.0", true);
    auto s = release("1.1.0");
    s.url = "http://" + server.host() + "/bundle-1.1.0.zip";
    serve(manifest(s));
    expect_refused("insecure_url", "plain http");
}

TEST_F(OtaTrust, OneGibibyteBehindASmallSignedSizeIsStoppedAtTheSize) {
    install("1.0.0", true);
    auto s = release("1.1.0");
    s.url = server.url("/synthetic/1073741824");
    serve(manifest(s));
    mirt::test::reset_peak_rss();
    auto before = mirt::test::peak_rss();
    auto result = check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "bundle exceeds its signed size of " + std::to_string(s.size) + " bytes");
    EXPECT_LT(mirt::test::peak_rss() - before, std::uint64_t{64} << 20);
    EXPECT_EQ(pending_version(), std::nullopt);
    EXPECT_EQ(status()["reason"], "download_too_large");
}

TEST_F(OtaTrust, ASlowServerIsLeftWhenItStaysBelowTheMinimumRate) {
    install("1.0.0", true);
    serve(manifest(release("1.1.0")));
    server.set_fault({{"path", "/bundle-1.1.0.zip"}, {"bytesPerSecond", 1}});
    store.settings.lock()->low_speed_time = 2s;
    auto start = std::chrono::steady_clock::now();
    auto result = check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "bundle download too slow: under 4096 bytes/s for 2 s");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(pending_version(), std::nullopt);
    EXPECT_EQ(status()["reason"], "download_too_slow");
}

// The reason comes from the step that failed, not from the words of its text: an archive the
// server refuses is a failed download, not a failed installation.
TEST_F(OtaTrust, AnArchiveTheServerRefusesIsAFailedDownload) {
    install("1.0.0", true);
    serve(manifest(release("1.1.0")));
    server.set_fault({{"path", "/bundle-1.1.0.zip"}, {"status", 404}});
    auto result = check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "bundle HTTP 404 Not Found");
    EXPECT_EQ(pending_version(), std::nullopt);
    EXPECT_EQ(status()["reason"], "download_failed");
}

TEST_F(OtaTrust, PrereleaseOnlyOffTheStableChannelWhereItSortsBelowItsRelease) {
    install("1.0.0", true);
    serve(manifest(release("2.0.0-rc.1")));
    logs.clear();
    ASSERT_TRUE(check());
    EXPECT_EQ(pending_version(), std::nullopt);
    EXPECT_EQ(messages(info),
              Strings{"v2.0.0-rc.1 is a prerelease; the stable channel does not take it"});

    ASSERT_TRUE(bm::set_update_channel(store, "beta"));
    EXPECT_EQ(bm::manifest_url(store), server.url("/channels/beta/manifest.json"));
    // Each channel numbers its statements on its own.
    auto rc = release("2.0.0-rc.1", 1);
    rc.channel = "beta";
    serve(manifest(rc), "channels/beta/manifest.json");
    ASSERT_TRUE(check());
    EXPECT_EQ(server.requests(),
              (Strings{"/channels/beta/manifest.json", "/bundle-2.0.0-rc.1.zip"}));
    EXPECT_EQ(pending_version(), "2.0.0-rc.1");
    auto final_release = release("2.0.0", 2);
    final_release.channel = "beta";
    serve(manifest(final_release), "channels/beta/manifest.json");
    ASSERT_TRUE(check());
    EXPECT_EQ(pending_version(), "2.0.0");
    EXPECT_EQ(bm::set_update_channel(store, "nightly").error(),
              "unknown update channel \"nightly\"; this install allows: stable, beta");
}

TEST_F(OtaTrust, RolloutInclusionHoldsAcrossStartsAndGrowsWithThePercent) {
    install("1.0.0", true);
    auto id = bm::install_id(store).value();
    unsigned bucket = bm::rollout_bucket(id, "1.1.0");
    auto s = release("1.1.0");
    s.rollout = bucket;  // just below this install
    serve(manifest(s));
    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(check());
        EXPECT_EQ(server.requests(), Strings{"/manifest.json"}) << start;
    }
    EXPECT_EQ(bm::install_id(store).value(), id);
    s.rollout = bucket + 1;
    s.seq = 2;
    serve(manifest(s));
    ASSERT_TRUE(check());
    EXPECT_EQ(pending_version(), "1.1.0");
}

}  // namespace
