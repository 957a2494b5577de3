#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <future>

#include "mirt/bundle_manager/seed.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "support/log.hpp"
#include "support/test_env.hpp"
#include "support/zip_builder.hpp"

namespace {

namespace bm = mirt::bundle_manager;
using mirt::Bundle;
using mirt::Progress;
using mirt::test::IsolatedHome;
using mirt::test::make_engine_archive;
using mirt::test::read_text;
using mirt::test::TempDir;
using mirt::test::write_text;

struct BundleSeed : ::testing::Test {
    IsolatedHome home;
    bm::Store store;
    TempDir resources;
    std::vector<Progress> reported;
    mirt::ProgressFn progress = [this](const Progress& p) { reported.push_back(p); };
    std::filesystem::path root = home.data_dir() / "bundles";

    // A seed directory at `rel` under the resource directory.
    void seed(const std::filesystem::path& rel, const std::string& version,
              const std::string& marker = "seed") {
        write_text(resources / rel / "version", version);
        auto zip = make_engine_archive({{"server.js", "// " + marker + "\n"}});
        write_text(resources / rel / "bundle.zip", std::string(zip.begin(), zip.end()));
    }
};

TEST_F(BundleSeed, FindsTheFirstCompleteLocation) {
    EXPECT_EQ(bm::find_seed_dir(resources.path()), std::nullopt);
    write_text(resources / "resources" / "seed-bundle" / "version", "9.0.0");  // no archive
    std::filesystem::create_directories(resources / "seed-bundle" / "bundle.zip");
    write_text(resources / "seed-bundle" / "version", "9.0.0");  // archive is a directory
    EXPECT_EQ(bm::find_seed_dir(resources.path()), std::nullopt);
    EXPECT_EQ(bm::seed_version(resources.path()), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<bm::NoSeed>(
        bm::install_seed(store.lock(), resources.path(), true, progress)));

    std::filesystem::remove(resources / "seed-bundle" / "bundle.zip");
    seed("seed-bundle", "1.0.0", "second");
    EXPECT_EQ(bm::find_seed_dir(resources.path()), resources / "seed-bundle");
    seed("resources/seed-bundle", "1.1.0", "first");
    EXPECT_EQ(bm::find_seed_dir(resources.path()), resources / "resources" / "seed-bundle");
    EXPECT_EQ(bm::seed_version(resources.path()), "1.1.0");
}

TEST_F(BundleSeed, ReadsTheVersionTrimmedAndValidated) {
    struct Case {
        std::string text;
        std::optional<std::string> version;
    } cases[] = {
        {"1.2.3\n", "1.2.3"},
        {"  2.0\r\n\t", "2.0"},
        {"a/b\n", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"1.0 beta", std::nullopt},
        // Unicode white space too (no-break space, line separator, ideographic space) ...
        {"\u00A01.2.3\u2028\u3000", "1.2.3"},
        // ... but not a byte order mark, which is no white space, nor broken UTF-8.
        {"\xEF\xBB\xBF"
         "1.2.3",
         std::nullopt},
        {"1.2.3\n\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        seed("seed-bundle", c.text);
        EXPECT_EQ(bm::seed_version(resources.path()), c.version) << c.text;
    }
}

TEST_F(BundleSeed, StartupInstallsTheSeedAndMakesItActive) {
    seed("seed-bundle", "0.2.0\n");
    mirt::log::Capture capture;
    auto bundle = bm::startup_bundle(store, resources.path(), progress);
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_EQ(*bundle, (Bundle{"0.2.0", root / "v0.2.0"}));
    EXPECT_EQ(bm::active_bundle(), bundle.value());
    EXPECT_EQ(reported, (std::vector<Progress>{mirt::progress::Preparing{"0.2.0"},
                                               mirt::progress::Installing{}}));
    auto info = capture.messages(spdlog::level::info, mirt::log::BUNDLE_MANAGER);
    EXPECT_EQ(info.back(), "launching shipped bundle v0.2.0");
    EXPECT_EQ(read_text(resources / "seed-bundle" / "version"), "0.2.0\n");  // never modified
}

TEST_F(BundleSeed, AValidActiveBundleWinsOverANewerSeed) {
    write_text(root / "v1.0.0" / "server.js", "// installed\n");
    ASSERT_TRUE(bm::write_active("1.0.0", root / "v1.0.0"));
    seed("seed-bundle", "9.0.0");
    mirt::log::Capture capture;
    auto bundle = bm::startup_bundle(store, resources.path(), progress);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->version, "1.0.0");
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(std::filesystem::exists(root / "v9.0.0"));
    EXPECT_EQ(capture.messages(spdlog::level::info, mirt::log::BUNDLE_MANAGER),
              std::vector<std::string>{"launching installed bundle v1.0.0"});
}

TEST_F(BundleSeed, ADamagedActiveBundleGivesWayToTheSeed) {
    // What a power cut before the files reached the disk could leave: the pointer, no server.js.
    struct Case {
        const char* label;
        std::string active_version;
    } cases[] = {{"same version as the seed", "2.0.0"}, {"another version", "3.0.0"}};
    for (const auto& c : cases) {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / ("v" + c.active_version));
        ASSERT_TRUE(bm::write_active(c.active_version, root / ("v" + c.active_version)));
        seed("seed-bundle", "2.0.0");
        auto bundle = bm::startup_bundle(store, resources.path(), progress);
        ASSERT_TRUE(bundle) << c.label << ": " << bundle.error();
        EXPECT_EQ(bundle->version, "2.0.0") << c.label;
        EXPECT_TRUE(std::filesystem::is_regular_file(bundle->dir / "server.js")) << c.label;
        EXPECT_EQ(bm::active_bundle()->version, "2.0.0") << c.label;
    }
}

TEST_F(BundleSeed, StartupFailures) {
    struct Case {
        std::string label;
        std::function<void()> arrange;
        bool with_resources;
        std::string error;
        bool warned;
    } cases[] = {
        {"no seed", [] {}, true, "no Mirt engine installed", false},
        {"no resource dir", [this] { seed("seed-bundle", "1.0"); }, false,
         "no Mirt engine installed", false},
        {"bad version", [this] { seed("seed-bundle", "1/0\n"); }, true,
         "shipped bundle has an invalid version", true},
        {"no server.js",
         [this] {
             seed("seed-bundle", "1.0");
             auto zip = make_engine_archive({{"lib/server.js", "x"}});
             write_text(resources / "seed-bundle" / "bundle.zip",
                        std::string(zip.begin(), zip.end()));
         },
         true, "bundle v1.0 has no server.js", true},
        // Reading offset 0 of the process's own memory is a regular file that cannot be read.
        {"unreadable archive",
         [this] {
             seed("seed-bundle", "1.0");
             std::filesystem::remove(resources / "seed-bundle" / "bundle.zip");
             std::filesystem::create_symlink("/proc/self/mem",
                                             resources / "seed-bundle" / "bundle.zip");
         },
         true, "read shipped bundle: Input/output error (os error 5)", true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(resources / "seed-bundle");
        c.arrange();
        mirt::log::Capture capture;
        auto result = bm::startup_bundle(
            store, c.with_resources ? std::optional(resources.path()) : std::nullopt, progress);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label;
        auto warnings = capture.messages(spdlog::level::warn, mirt::log::BUNDLE_MANAGER);
        EXPECT_EQ(
            warnings,
            c.warned ? std::vector<std::string>{"shipped bundle could not be installed: " + c.error}
                     : std::vector<std::string>{})
            << c.label;
        EXPECT_EQ(bm::active_bundle(), std::nullopt);
    }
}

TEST_F(BundleSeed, StartupRemovesOnlyTheTemporariesOfKilledPointerWriters) {
    seed("seed-bundle", "1.0");
    const auto data = home.data_dir();
    const std::string stale[] = {".active.json.tmp-123", ".pending.json.tmp-7"};
    const std::string kept[] = {".active.json.tmp-", ".active.json.tmp-12x", ".other.json.tmp-1",
                                "active.json.tmp-1", ".active.json.tmp-9.bak"};
    for (const auto& name : stale) write_text(data / name, "{");
    for (const auto& name : kept) write_text(data / name, "{");
    std::filesystem::create_directories(data / ".pending.json.tmp-55" / "inside");
    std::filesystem::create_symlink(data / ".active.json.tmp-123", data / ".active.json.tmp-456");

    ASSERT_TRUE(bm::startup_bundle(store, resources.path(), progress));
    for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(data / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(data / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(data / ".pending.json.tmp-55" / "inside"));
    EXPECT_TRUE(std::filesystem::is_symlink(data / ".active.json.tmp-456"));
    EXPECT_TRUE(bm::active_bundle());
}

TEST_F(BundleSeed, StartupHoldsTheBundleLock) {
    seed("seed-bundle", "1.0");
    std::optional<bm::StoreLock> held = store.lock();
    auto started = std::async(std::launch::async, [this] {
        return bm::startup_bundle(store, std::nullopt, mirt::ignore_progress);
    });
    EXPECT_EQ(started.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    held.reset();
    EXPECT_EQ(started.get().error(), "no Mirt engine installed");
}

TEST_F(BundleSeed, InstallsTheSeedShippedWithTheBuild) {
    auto shipped = std::filesystem::path(MIRT_BIN_DIR);
    auto version = read_text(std::filesystem::path(MIRT_SOURCE_DIR) / "engine" / "version");
    while (!version.empty() && std::isspace(static_cast<unsigned char>(version.back()))) {
        version.pop_back();
    }
    ASSERT_EQ(bm::seed_version(shipped), version);
    auto outcome = bm::install_seed(store.lock(), shipped, false, progress);
    ASSERT_TRUE(std::holds_alternative<Bundle>(outcome)) << std::get<std::string>(outcome);
    auto bundle = std::get<Bundle>(outcome);
    EXPECT_EQ(bundle.dir, root / ("v" + version));
    EXPECT_EQ(read_text(bundle.dir / "server.js"),
              read_text(std::filesystem::path(MIRT_SOURCE_DIR) / "engine" / "server.js"));
    EXPECT_EQ(bm::pending_bundle(), bundle);
}

}  // namespace
