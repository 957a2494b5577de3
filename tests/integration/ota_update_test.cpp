// The background update, activation, pruning and the status queries, with the real loopback
// HTTPS update server and a private application data directory.

#include <chrono>
#include <thread>

#include "mirt/bundle_manager/ota.hpp"
#include "mirt/config.hpp"
#include "support/ota_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using mirt::bundle_manager::activate_pending;
using mirt::bundle_manager::ota_status;
using mirt::bundle_manager::pending_update;
using mirt::bundle_manager::prepare_update;
using mirt::bundle_manager::prune_inactive;
using spdlog::level::info;
using spdlog::level::warn;
using Strings = std::vector<std::string>;

class OtaUpdate : public mirt::test::OtaFixture {
  protected:
    Strings announced;
    std::function<void(const std::string&)> on_ready = [this](const std::string& v) {
        announced.push_back(v);
    };

    std::expected<void, std::string> check(
        std::optional<std::filesystem::path> resources = std::nullopt) {
        server.clear_requests();
        return prepare_update(store, mirt::config::APP_VERSION, resources, on_ready);
    }
};

TEST_F(OtaUpdate, NewerManifestBundleIsStagedAsPendingAndAnnouncedOnce) {
    install("1.0.0", true);
    auto manifest = server.publish("1.1.0", engine("1.1.0"));
    ASSERT_TRUE(check());
    EXPECT_EQ(active_version(), "1.0.0");
    EXPECT_EQ(pending_version(), "1.1.0");
    EXPECT_EQ(announced, Strings{"1.1.0"});
    EXPECT_EQ(server.requests(), (Strings{"/manifest.json", "/bundle-1.1.0.zip"}));
    EXPECT_EQ(logs.count(info, "downloading Mirt 1.1.0"), 1u);
    EXPECT_EQ(logs.count(info, "update ready: v1.1.0"), 1u);
    EXPECT_EQ(bundle_dirs(), (Strings{"v1.0.0", "v1.1.0"}));
}

TEST_F(OtaUpdate, PendingBundleAlreadyThereIsAnnouncedOnceWithoutADownload) {
    install("1.0.0", true);
    install("1.1.0", false);
    server.publish("1.1.0", engine("1.1.0"));
    ASSERT_TRUE(check());
    EXPECT_EQ(server.requests(), Strings{"/manifest.json"});
    EXPECT_EQ(announced, Strings{"1.1.0"});
    EXPECT_EQ(pending_version(), "1.1.0");
}

TEST_F(OtaUpdate, SameVersionOnTheServerOnlySaysSo) {
    install("1.0.0", true);
    server.publish("1.0.0", engine("1.0.0"));
    logs.clear();
    ASSERT_TRUE(check());
    EXPECT_EQ(messages(info), Strings{"no newer bundle than v1.0.0"});
    EXPECT_EQ(messages(warn), Strings{});
    EXPECT_EQ(server.requests(), Strings{"/manifest.json"});
    EXPECT_TRUE(announced.empty());
}

TEST_F(OtaUpdate, BundleForANewerAppIsNotDownloaded) {
    install("1.0.0", true);
    server.publish("2.0.0", engine("2.0.0"), {.min_app_version = "99.0", .with_size = true});
    logs.clear();
    ASSERT_TRUE(check());
    EXPECT_EQ(messages(warn), Strings{"bundle v2.0.0 needs Mirt 99.0 or newer (this is " +
                                      std::string(mirt::config::APP_VERSION) + ")"});
    EXPECT_EQ(server.requests(), Strings{"/manifest.json"});
    EXPECT_EQ(pending_version(), std::nullopt);
    EXPECT_TRUE(announced.empty());
}

TEST_F(OtaUpdate, NewerSeedIsStagedEvenWhenTheManifestIsUnreachable) {
    install("1.0.0", true);
    mirt::test::TempDir resources;
    auto zip = engine("1.5.0");
    mirt::test::write_text(resources / "seed-bundle/version", "1.5.0\n");
    mirt::test::write_text(resources / "seed-bundle/bundle.zip",
                           std::string(zip.begin(), zip.end()));
    server.set_fault({{"path", "/manifest.json"}, {"status", 503}});
    logs.clear();
    ASSERT_TRUE(check(resources.path()));
    EXPECT_EQ(pending_version(), "1.5.0");
    EXPECT_EQ(active_version(), "1.0.0");
    EXPECT_EQ(announced, Strings{"1.5.0"});
    EXPECT_EQ(messages(warn),
              Strings{"update check failed: manifest HTTP 503 Service Unavailable"});
}

TEST_F(OtaUpdate, TamperedArchiveNeverReachesTheDisk) {
    install("1.0.0", true);
    auto manifest = server.publish("1.1.0", engine("1.1.0"));
    auto before = bundle_dirs();
    struct Case {
        const char* name;
        const char* key;
        std::string value, error_start;
    } cases[] = {
        {"digest", "sha256", std::string(64, 'a'),
         "SHA-256 mismatch (expected " + std::string(64, 'a') + ", got "},
        {"signature", "signature", mirt::test::Signer::generate().sign_hex(engine("1.1.0")),
         "Ed25519 verification failed: "},
    };
    for (const auto& c : cases) {
        auto tampered = manifest;
        tampered[c.key] = c.value;
        server.write_manifest(tampered);
        auto result = check();
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
        EXPECT_EQ(bundle_dirs(), before) << c.name;
        EXPECT_EQ(pending_version(), std::nullopt);
    }
    EXPECT_TRUE(announced.empty());
}

TEST_F(OtaUpdate, InstallIsDecidedAgainstTheVersionActiveWhenTheDownloadEnds) {
    install("1.0.0", true);
    server.publish("1.1.0", engine("1.1.0"));
    server.set_fault({{"path", "/bundle-1.1.0.zip"}, {"delayMs", 1500}});
    std::expected<void, std::string> result;
    std::thread background([&] { result = check(); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.requests().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // The user switched to a newer engine meanwhile.
    {
        // install() takes the store's lock, as the user's switch does.
        install("1.2.0", true);
    }
    background.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(active_version(), "1.2.0");
    EXPECT_EQ(pending_version(), std::nullopt);
    EXPECT_EQ(bundle_dirs(), (Strings{"v1.0.0", "v1.2.0"}));
    EXPECT_TRUE(announced.empty());
}

TEST_F(OtaUpdate, NoRunningBundleIsAnError) {
    EXPECT_EQ(check().error(), "no running bundle");
}

TEST_F(OtaUpdate, ActivationMakesThePendingBundleActive) {
    auto old = install("1.0.0", true);
    auto next = install("1.1.0", false);
    auto activated = activate_pending(store);
    ASSERT_TRUE(activated) << activated.error();
    EXPECT_EQ(*activated, next);
    EXPECT_EQ(active_version(), "1.1.0");
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "pending.json"));
    EXPECT_TRUE(std::filesystem::exists(old.dir / "server.js"));
    EXPECT_EQ(logs.count(info, "activating downloaded bundle v1.1.0"), 1u);
}

TEST_F(OtaUpdate, ActivationRefusesWithoutANewerPendingBundle) {
    EXPECT_EQ(activate_pending(store).error(), "No update is ready to refresh.");
    install("1.0.0", true);
    EXPECT_EQ(activate_pending(store).error(), "No update is ready to refresh.");

    install("1.1.0", false);
    install("1.2.0", true);  // active c, pending b
    auto pointer = mirt::test::read_text(home.data_dir() / "pending.json");
    EXPECT_EQ(activate_pending(store).error(), "No update is ready to refresh.");
    EXPECT_EQ(mirt::test::read_text(home.data_dir() / "pending.json"), pointer);
    EXPECT_EQ(active_version(), "1.2.0");
}

TEST_F(OtaUpdate, PruneRemovesOldBundlesAndStagingOnly) {
    install("1.0.0", true);
    auto running = install("1.1.0", true);
    auto root = home.data_dir() / "bundles";
    std::filesystem::create_directories(root / "staging/part");
    std::filesystem::create_directories(root / "other");
    mirt::test::write_text(root / "vfile", "plain file");
    logs.clear();
    prune_inactive(store, running);
    EXPECT_EQ(bundle_dirs(), (Strings{"other", "v1.1.0", "vfile"}));
    auto pruned = messages(info);
    std::sort(pruned.begin(), pruned.end());
    EXPECT_EQ(pruned, (Strings{"pruned old bundle " + (root / "staging").string(),
                               "pruned old bundle " + (root / "v1.0.0").string()}));
}

TEST_F(OtaUpdate, PruneKeepsThePendingBundle) {
    auto running = install("1.0.0", true);
    install("1.1.0", false);
    std::filesystem::create_directories(home.data_dir() / "bundles/v0.9.0");
    prune_inactive(store, running);
    EXPECT_EQ(bundle_dirs(), (Strings{"v1.0.0", "v1.1.0"}));
}

TEST_F(OtaUpdate, StatusReportsActiveAndNewerPendingVersions) {
    std::string url = "https://" + server.host() + "/manifest.json";
    EXPECT_EQ(ota_status(store).dump(),
              R"({"activePath":null,"activeVersion":null,"manifestUrl":")" + url +
                  R"(","pendingVersion":null,"reason":null,)"
                  R"("updatesStale":false,"channel":"stable"})");
    EXPECT_EQ(pending_update(), std::nullopt);

    install("1.0.0", false);
    auto active = install("1.1.0", true);  // pending a, older than active b
    EXPECT_EQ(pending_update(), std::nullopt);
    EXPECT_EQ(ota_status(store)["pendingVersion"], nullptr);

    install("1.2.0", false);
    EXPECT_EQ(pending_update(), "1.2.0");
    EXPECT_EQ(ota_status(store).dump(), R"({"activePath":")" + active.dir.string() +
                                            R"(","activeVersion":"1.1.0","manifestUrl":")" + url +
                                            R"(","pendingVersion":"1.2.0","reason":null,)"
                                            R"("updatesStale":false,"channel":"stable"})");
}

}  // namespace
