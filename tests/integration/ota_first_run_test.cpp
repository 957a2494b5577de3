// The first-run download (ensure_bundle) with the real loopback HTTPS update server.

#include "mirt/bundle_manager/ota.hpp"
#include "mirt/config.hpp"
#include "support/ota_fixture.hpp"

namespace {

using mirt::Progress;
using mirt::bundle_manager::ensure_bundle;
using spdlog::level::warn;
using Strings = std::vector<std::string>;

class OtaFirstRun : public mirt::test::OtaFixture {
  protected:
    std::vector<Progress> reports;
    mirt::ProgressFn record = [this](const Progress& p) { reports.push_back(p); };

    std::expected<mirt::Bundle, mirt::reasons::Failure> ensure(const std::string& app = "1.0.0") {
        server.clear_requests();
        return ensure_bundle(store, app, record);
    }
};

TEST_F(OtaFirstRun, DownloadsVerifiesAndActivatesWithProgressInOrder) {
    auto archive = engine("1.3.0");
    server.publish("1.3.0", archive);
    auto bundle = ensure();
    ASSERT_TRUE(bundle) << bundle.error().text;
    EXPECT_EQ(bundle->version, "1.3.0");
    EXPECT_EQ(bundle->dir, home.data_dir() / "bundles/v1.3.0");
    EXPECT_EQ(active_version(), "1.3.0");
    EXPECT_EQ(mirt::test::read_text(bundle->dir / "server.js"), "// engine 1.3.0\n");

    ASSERT_GE(reports.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<mirt::progress::Checking>(reports.front()));
    EXPECT_TRUE(std::holds_alternative<mirt::progress::Installing>(reports.back()));
    auto first = std::get<mirt::progress::Downloading>(reports[1]);
    auto last = std::get<mirt::progress::Downloading>(reports[reports.size() - 2]);
    EXPECT_EQ(first, (mirt::progress::Downloading{0, archive.size()}));
    EXPECT_EQ(last, (mirt::progress::Downloading{archive.size(), archive.size()}));
    for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_TRUE(std::holds_alternative<mirt::progress::Downloading>(reports[i])) << i;
    }
}

TEST_F(OtaFirstRun, FailuresWithoutACachedBundleAreReportedWholeWithTheirReasons) {
    using mirt::reasons::Failure;
    const std::string prefix = "Couldn't download the Mirt engine: ";
    server.publish("2.0.0", engine("2.0.0"), {.min_app_version = "1.5", .with_size = true});
    EXPECT_EQ(ensure("1.4.9").error(),
              (Failure{"download_failed",
                       prefix +
                           "engine v2.0.0 requires Mirt 1.5 or newer (this is 1.4.9); download the "
                           "latest app from " +
                           mirt::config::DOWNLOAD_SITE}));
    EXPECT_EQ(server.requests(), Strings{"/manifest.json"});

    auto manifest = server.publish("2.0.0", engine("2.0.0"));
    server.set_fault({{"path", "/manifest.json"}, {"status", 503}});
    EXPECT_EQ(ensure().error(),
              (Failure{"download_failed", prefix + "manifest HTTP 503 Service Unavailable"}));
    server.clear_faults();

    server.set_fault({{"path", "/bundle-2.0.0.zip"}, {"status", 404}});
    EXPECT_EQ(ensure().error(), (Failure{"download_failed", prefix + "bundle HTTP 404 Not Found"}));
    server.clear_faults();

    auto tampered = manifest;
    tampered["sha256"] = std::string(64, '0');
    server.write_manifest(tampered);
    EXPECT_EQ(ensure().error(),
              (Failure{"signature_invalid", prefix + "SHA-256 mismatch (expected " +
                                                std::string(64, '0') + ", got " +
                                                manifest["sha256"].get<std::string>() + ")"}));
    tampered = manifest;
    tampered["signature"] = mirt::test::Signer::generate().sign_hex(engine("2.0.0"));
    server.write_manifest(tampered);
    auto forged = ensure();
    ASSERT_FALSE(forged);
    EXPECT_TRUE(forged.error().text.starts_with(prefix + "Ed25519 verification failed: "))
        << forged.error().text;
    EXPECT_EQ(forged.error().reason, "signature_invalid");
    EXPECT_EQ(bundle_dirs(), Strings{});
    EXPECT_EQ(active_version(), std::nullopt);
}

TEST_F(OtaFirstRun, CachedBundleIsKeptWhenTheUpdateFails) {
    auto cached = install("1.0.0", true);
    auto manifest = server.publish("1.1.0", engine("1.1.0"));
    manifest["signature"] = std::string(128, '0');
    server.write_manifest(manifest);
    logs.clear();
    auto bundle = ensure();
    ASSERT_TRUE(bundle) << bundle.error().text;
    EXPECT_EQ(*bundle, cached);
    auto warnings = messages(warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(
        "OTA update skipped, running cached v1.0.0: Ed25519 verification failed: "))
        << warnings[0];
    EXPECT_EQ(bundle_dirs(), Strings{"v1.0.0"});
}

TEST_F(OtaFirstRun, CachedBundleOfTheManifestVersionIsUsedWithoutADownload) {
    auto cached = install("1.1.0", true);
    server.publish("1.1.0", engine("1.1.0"));
    auto bundle = ensure();
    ASSERT_TRUE(bundle) << bundle.error().text;
    EXPECT_EQ(*bundle, cached);
    EXPECT_EQ(server.requests(), Strings{"/manifest.json"});
}

}  // namespace
