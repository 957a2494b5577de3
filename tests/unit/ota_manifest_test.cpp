#include <gtest/gtest.h>

#include "mirt/bundle_manager/ota.hpp"
#include "mirt/config.hpp"

namespace {

using mirt::bundle_manager::parse_manifest;

const std::string REQUIRED =
    R"("version":"1.2.0","url":"https://u.example/b.zip","sha256":"ab","signature":"cd")";

TEST(ParseManifest, ReadsTheRequiredKeysAndTheOptionalOnes) {
    auto bare = parse_manifest("{" + REQUIRED + "}");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->version, "1.2.0");
    EXPECT_EQ(bare->url, "https://u.example/b.zip");
    EXPECT_EQ(bare->sha256, "ab");
    EXPECT_EQ(bare->signature, "cd");
    EXPECT_EQ(bare->min_app_version, std::nullopt);
    EXPECT_EQ(bare->size, std::nullopt);

    auto full = parse_manifest(
        "{" + REQUIRED +
        R"(,"minAppVersion":"1.1","size":18446744073709551615,"notes":{"x":[1,2]}})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->min_app_version, "1.1");
    EXPECT_EQ(full->size, 18446744073709551615u);

    auto nulls = parse_manifest("{" + REQUIRED + R"(,"minAppVersion":null,"size":null})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_EQ(nulls->min_app_version, std::nullopt);
    EXPECT_EQ(nulls->size, std::nullopt);
}

TEST(ParseManifest, RejectsMissingKeysDuplicatesAndWrongTypes) {
    struct Case {
        std::string text, error;
    } cases[] = {
        {R"({"url":"u","sha256":"a","signature":"s"})", "missing key \"version\""},
        {R"({"version":"1","url":"u","sha256":"a"})", "missing key \"signature\""},
        {R"({"version":1,"url":"u","sha256":"a","signature":"s"})", "\"version\" must be a string"},
        {R"({"version":"1","url":null,"sha256":"a","signature":"s"})", "\"url\" must be a string"},
        {"{" + REQUIRED + R"(,"version":"2"})", "duplicate key \"version\""},
        {"{" + REQUIRED + R"(,"size":-1})", "\"size\" must be an unsigned integer or null"},
        {"{" + REQUIRED + R"(,"size":"12"})", "\"size\" must be an unsigned integer or null"},
        {"{" + REQUIRED + R"(,"size":1.5})", "\"size\" must be an unsigned integer or null"},
        {"{" + REQUIRED + R"(,"size":18446744073709551616})",
         "\"size\" must be an unsigned integer or null"},
        {"{" + REQUIRED + R"(,"minAppVersion":2})", "\"minAppVersion\" must be a string or null"},
        {"[" + std::string("1") + "]", "the manifest must be a JSON object"},
    };
    for (const auto& c : cases) {
        auto result = parse_manifest(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
    EXPECT_FALSE(parse_manifest(""));
    EXPECT_FALSE(parse_manifest("{" + REQUIRED));
}

TEST(ManifestJson, ReadsBackAsTheManifestItWasWrittenFrom) {
    using mirt::bundle_manager::manifest_json;
    using mirt::bundle_manager::OtaManifest;
    OtaManifest bare;
    bare.version = "1.2.0";
    bare.url = "https://u.example/b.zip";
    bare.sha256 = "ab";
    bare.signature = "cd";
    OtaManifest full = bare;
    full.min_app_version = "1.1";
    full.size = 18446744073709551615u;
    full.statement = mirt::support::Json{{"payloadType", "t"}, {"payload", "cA=="}};
    full.keyrings = {mirt::support::Json{{"payload", "a"}}, mirt::support::Json{{"payload", "b"}}};
    for (const auto& manifest : {bare, full}) {
        auto text = mirt::support::dump_compact(manifest_json(manifest));
        auto read = parse_manifest(text);
        ASSERT_TRUE(read) << text << ": " << read.error();
        EXPECT_EQ(*read, manifest) << text;
    }
    // Members keep the order older clients' tests pin, and what is absent is left out.
    EXPECT_EQ(mirt::support::dump_compact(manifest_json(bare)), "{" + REQUIRED + "}");
}

TEST(ManifestUrl, IsTheUpdateHostsManifestUnlessATestPointsElsewhere) {
    mirt::bundle_manager::Store store;
    EXPECT_EQ(mirt::bundle_manager::manifest_url(store),
              std::string("https://") + mirt::config::UPDATE_HOST + "/manifest.json");
    store.settings.lock()->update_host = "127.0.0.1:1";
    EXPECT_EQ(mirt::bundle_manager::manifest_url(store), "https://127.0.0.1:1/manifest.json");
    store.settings.lock()->update_host = std::nullopt;
    EXPECT_EQ(mirt::bundle_manager::manifest_url(store),
              std::string("https://") + mirt::config::UPDATE_HOST + "/manifest.json");
}

}  // namespace
