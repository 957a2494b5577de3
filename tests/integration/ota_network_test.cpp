// The update manifest and the archive download against the real loopback HTTPS server.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "mirt/bundle_manager/ota.hpp"
#include "support/memory_maps.hpp"
#include "support/test_env.hpp"
#include "support/update_server.hpp"

namespace {

using namespace std::chrono_literals;
using mirt::Progress;
using mirt::bundle_manager::download_bytes;
using mirt::bundle_manager::fetch_manifest;
using mirt::bundle_manager::MAX_BUNDLE_BYTES;
using mirt::progress::Downloading;
using mirt::test::UpdateServer;
using mirt::test::UseUpdateServer;

class OtaNetwork : public ::testing::Test {
  protected:
    UpdateServer server;
    mirt::bundle_manager::Store store;
    UseUpdateServer use{server, store};
    std::vector<Downloading> reports;
    mirt::ProgressFn record = [this](const Progress& p) {
        reports.push_back(std::get<Downloading>(p));
    };
};

TEST_F(OtaNetwork, FetchesAManifestWithOnlyTheRequiredKeys) {
    server.write_manifest_text(
        R"({"version":"2.0.0","url":"https://h/b.zip","sha256":"00","signature":"11"})");
    auto manifest = fetch_manifest(store);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "2.0.0");
    EXPECT_EQ(manifest->min_app_version, std::nullopt);
    EXPECT_EQ(manifest->size, std::nullopt);
}

TEST_F(OtaNetwork, ManifestFailuresCarryTheirTexts) {
    const std::string base = R"("version":"2","url":"u","sha256":"0","signature":"1")";
    server.write_manifest_text("{" + base + R"(,"size":-5})");
    EXPECT_EQ(fetch_manifest(store).error(),
              "manifest parse failed: \"size\" must be an unsigned integer or null");
    server.write_manifest_text("{" + base + R"(,"size":"5"})");
    EXPECT_EQ(fetch_manifest(store).error(),
              "manifest parse failed: \"size\" must be an unsigned integer or null");

    server.set_fault({{"path", "/manifest.json"}, {"status", 503}});
    EXPECT_EQ(fetch_manifest(store).error(), "manifest HTTP 503 Service Unavailable");
    server.clear_faults();

    std::filesystem::remove(server.root() / "manifest.json");
    EXPECT_EQ(fetch_manifest(store).error(), "manifest HTTP 404 Not Found");
}

TEST_F(OtaNetwork, AManifestLaterThanTheTimeOutIsAFetchFailure) {
    server.write_manifest_text(R"({"version":"2","url":"u","sha256":"0","signature":"1"})");
    server.set_fault({{"path", "/manifest.json"}, {"delayMs", 3000}});
    auto start = std::chrono::steady_clock::now();
    auto manifest = fetch_manifest(store);
    ASSERT_FALSE(manifest);
    EXPECT_TRUE(manifest.error().starts_with("manifest fetch failed: operation timed out"))
        << manifest.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2900ms);
}

TEST_F(OtaNetwork, DownloadTotalComesFromTheLengthElseFromTheManifest) {
    struct Case {
        const char* name;
        bool content_length;
        std::optional<std::uint64_t> expected, total;
    } cases[] = {
        {"content length wins", true, 99, 700000},
        {"manifest size", false, 123456, 123456},
        {"neither", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        reports.clear();
        server.set_fault({{"path", "/synthetic/700000"}, {"noContentLength", !c.content_length}});
        auto bytes = download_bytes(store, server.url("/synthetic/700000"), c.expected, record);
        ASSERT_TRUE(bytes) << c.name << ": " << bytes.error().text;
        ASSERT_EQ(bytes->size(), 700000u) << c.name;
        EXPECT_EQ((*bytes)[699999], 699999 % 251) << c.name;
        ASSERT_GE(reports.size(), 2u) << c.name;
        EXPECT_EQ(reports.front(), (Downloading{0, c.total})) << c.name;
        EXPECT_EQ(reports.back(), (Downloading{700000, c.total})) << c.name;
    }
}

TEST_F(OtaNetwork, DownloadFailuresCarryTheirTextsAndReason) {
    using mirt::reasons::Failure;
    EXPECT_EQ(download_bytes(store, server.url("/missing.zip"), {}, record).error(),
              (Failure{"download_failed", "bundle HTTP 404 Not Found"}));
    server.set_fault({{"path", "/synthetic/400"}, {"status", 503}});
    EXPECT_EQ(download_bytes(store, server.url("/synthetic/400"), {}, record).error(),
              (Failure{"download_failed", "bundle HTTP 503 Service Unavailable"}));
    server.set_fault({{"path", "/synthetic/500000"}, {"truncateAt", 1000}});
    auto cut = download_bytes(store, server.url("/synthetic/500000"), {}, record);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().text.starts_with("bundle download interrupted: ")) << cut.error().text;
    EXPECT_EQ(cut.error().reason, "download_failed");
    std::string port_gone = server.url("/b.zip");
    server.stop();
    auto refused = download_bytes(store, port_gone, {}, record);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("bundle download failed: connection refused"))
        << refused.error().text;
    EXPECT_EQ(refused.error().reason, "download_failed");
}

TEST_F(OtaNetwork, DownloadOfExactlyTheCapSucceedsWithThrottledProgress) {
    auto start = std::chrono::steady_clock::now();
    auto bytes = download_bytes(store, server.url("/synthetic/1073741824"), {}, record);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(bytes) << bytes.error().text;
    EXPECT_EQ(bytes->size(), MAX_BUNDLE_BYTES);
    EXPECT_EQ(bytes->capacity(), MAX_BUNDLE_BYTES);
    for (std::size_t at : {std::size_t{0}, std::size_t{123456789}, bytes->size() - 1}) {
        EXPECT_EQ((*bytes)[at], at % 251);
    }
    EXPECT_EQ(reports.front(), (Downloading{0, MAX_BUNDLE_BYTES}));
    EXPECT_EQ(reports.back(), (Downloading{MAX_BUNDLE_BYTES, MAX_BUNDLE_BYTES}));
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LE(reports[i - 1].received, reports[i].received);
    }
    // One at the start, one at the end, and at most one per 100 ms between them.
    EXPECT_LE(reports.size(), static_cast<std::size_t>(elapsed / 100ms) + 2);
}

TEST_F(OtaNetwork, OneByteOverTheCapIsRefusedEvenWithoutALength) {
    server.set_fault({{"path", "/synthetic/1073741825"}, {"noContentLength", true}});
    auto bytes = download_bytes(store, server.url("/synthetic/1073741825"), {}, record);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(),
              (mirt::reasons::Failure{"download_too_large", "bundle exceeds maximum size"}));
}

}  // namespace

using mirt::test::peak_rss;
using mirt::test::reset_peak_rss;

TEST_F(OtaNetwork, AnHttpsAddressIsNeverFollowedToPlainHttp) {
    server.write_manifest_text(R"({"version":"2","url":"u","sha256":"0","signature":"1"})");
    server.set_fault(
        {{"path", "/manifest.json"}, {"redirectTo", "http://127.0.0.1:9/manifest.json"}});
    auto manifest = fetch_manifest(store);
    ASSERT_FALSE(manifest);
    EXPECT_TRUE(manifest.error().starts_with("manifest fetch failed: redirect refused: "))
        << manifest.error();

    server.set_fault({{"path", "/b.zip"}, {"redirectTo", "http://127.0.0.1:9/b.zip"}});
    auto bytes = download_bytes(store, server.url("/b.zip"), std::nullopt, mirt::ignore_progress);
    ASSERT_FALSE(bytes);
    EXPECT_TRUE(bytes.error().text.starts_with("bundle download failed: redirect refused: "))
        << bytes.error().text;
    // Nothing was asked of the plain address: the refusal came before any connection.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/manifest.json", "/b.zip"}));
}

TEST_F(OtaNetwork, AnOversizedManifestIsRefusedWithoutBeingHeldInMemory) {
    // 200 MiB behind the manifest's address, announced with a length and without one.
    server.set_fault({{"path", "/manifest.json"}, {"redirectTo", "/synthetic/209715200"}});
    for (bool announced : {true, false}) {
        if (!announced)
            server.set_fault({{"path", "/synthetic/209715200"}, {"noContentLength", true}});
        reset_peak_rss();
        const auto before = peak_rss();
        auto manifest = fetch_manifest(store);
        ASSERT_FALSE(manifest) << announced;
        EXPECT_EQ(manifest.error(), "manifest too large: over 65536 bytes") << announced;
        // Well under the 200 MiB a whole read would hold, with room for the sanitizers'
        // shadow memory and quarantine.
        EXPECT_LT(peak_rss() - before, std::uint64_t{64} << 20) << announced;
    }
}
