#include <gtest/gtest.h>

#include "mirt/bundle_manager/install.hpp"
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
using mirt::test::write_text;
using mirt::test::ZipBuilder;
using mirt::test::ZipBytes;

struct BundleInstall : ::testing::Test {
    IsolatedHome home;
    bm::Store store;
    std::vector<Progress> reported;
    mirt::ProgressFn progress = [this](const Progress& p) { reported.push_back(p); };
    std::filesystem::path root = home.data_dir() / "bundles";
    std::filesystem::path staging = root / "staging";

    std::expected<Bundle, std::string> install(std::string_view version, const ZipBytes& zip,
                                               bool activate = true) {
        return bm::install_zip(store.lock(), version, zip, activate, progress);
    }
    static ZipBytes engine(const std::string& marker = "v") {
        return make_engine_archive(
            {{"server.js", "// " + marker + "\n"}, {"ui/index.html", "<p>"}});
    }
};

TEST_F(BundleInstall, InstallsAndActivates) {
    mirt::log::Capture capture;
    auto bundle = install("1.0.0", make_engine_archive({{"server.js", "// only\n"}}));
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_EQ(*bundle, (Bundle{"1.0.0", root / "v1.0.0"}));
    EXPECT_EQ(read_text(root / "v1.0.0" / "server.js"), "// only\n");
    EXPECT_EQ(bm::active_bundle(), bundle.value());
    EXPECT_EQ(bm::pending_bundle(), std::nullopt);
    EXPECT_EQ(reported, std::vector<Progress>{mirt::progress::Installing{}});
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_EQ(capture.messages(spdlog::level::info, mirt::log::BUNDLE_MANAGER),
              std::vector<std::string>{"bundle installed and active: v1.0.0"});
}

TEST_F(BundleInstall, InstallsAsPendingWithoutTouchingTheActivePointer) {
    ASSERT_TRUE(install("1.0.0", engine("one")));
    auto active_before = read_text(home.data_dir() / "active.json");
    mirt::log::Capture capture;
    auto bundle = install("1.1.0", engine("two"), false);
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_EQ(bm::pending_bundle(), (Bundle{"1.1.0", root / "v1.1.0"}));
    EXPECT_EQ(read_text(home.data_dir() / "active.json"), active_before);
    EXPECT_EQ(read_text(root / "v1.1.0" / "server.js"), "// two\n");
    EXPECT_EQ(capture.messages(spdlog::level::info, mirt::log::BUNDLE_MANAGER),
              std::vector<std::string>{"bundle downloaded, waiting for refresh: v1.1.0"});
}

TEST_F(BundleInstall, RefusesArchivesWithoutAnEntryPoint) {
    ZipBytes cases[] = {
        make_engine_archive({{"app/server.js", "x"}}),
        ZipBuilder().directory("server.js/").file("server.js/index.js", "x").build(),
    };
    for (const auto& zip : cases) {
        auto result = install("2.0.0", zip);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "bundle v2.0.0 has no server.js");
        EXPECT_FALSE(std::filesystem::exists(staging));
        EXPECT_FALSE(std::filesystem::exists(root / "v2.0.0"));
        EXPECT_EQ(bm::active_bundle(), std::nullopt);
    }
}

TEST_F(BundleInstall, AnArchiveThatNamesItsVersionInstallsOnlyAsThatVersion) {
    ASSERT_TRUE(install("1.0.0", engine("one")));
    auto active_before = read_text(home.data_dir() / "active.json");
    reported.clear();
    // A validly signed 1.0.0 archive announced as 1.1.0 must not take that place.
    auto relabelled =
        make_engine_archive({{"server.js", "// one\n"}, {".mirt-version", "1.0.0\n"}});
    auto refused = install("1.1.0", relabelled, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "bundle names version 1.0.0 but the manifest says 1.1.0");
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(std::filesystem::exists(root / "v1.1.0"));
    EXPECT_EQ(bm::pending_bundle(), std::nullopt);
    EXPECT_EQ(read_text(home.data_dir() / "active.json"), active_before);

    struct Case {
        std::string label;
        std::expected<void, std::string> outcome;
    } cases[] = {
        {" 1.2.0\r\n", {}},
        {"", std::unexpected("invalid .mirt-version")},
        {std::string(300, '1'), std::unexpected("invalid .mirt-version")},
    };
    for (const auto& c : cases) {
        auto zip = make_engine_archive({{"server.js", "// two\n"}, {".mirt-version", c.label}});
        auto result = install("1.2.0", zip, false);
        EXPECT_EQ(result.has_value(), c.outcome.has_value()) << c.label;
        if (!c.outcome) {
            EXPECT_EQ(result.error(), c.outcome.error());
        }
    }
}

TEST_F(BundleInstall, RefusesAnInvalidVersionBeforeAnything) {
    auto result = install("../x", engine());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), R"(invalid bundle version "../x")");
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST_F(BundleInstall, TheActiveVersionIsReturnedWithoutTouchingTheDisk) {
    auto active = install("1.0.0", engine());
    ASSERT_TRUE(active);
    auto pointer = home.data_dir() / "active.json";
    auto written = std::filesystem::last_write_time(pointer);
    reported.clear();
    mirt::log::Capture capture;
    // Not even an archive: it must not be looked at.
    auto again = install("1.0.0", ZipBytes{'x'});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *active);
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(std::filesystem::last_write_time(pointer), written);
    EXPECT_FALSE(std::filesystem::exists(staging));
}

TEST_F(BundleInstall, RefusesToReplaceTheRunningBundlesDirectory) {
    // The active pointer records another version for the directory "v2.0.0" would go to.
    write_text(root / "v2.0.0" / "server.js", "// running\n");
    ASSERT_TRUE(bm::write_active("1.9.0", root / "v2.0.0" / ""));
    auto result = install("2.0.0", engine());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "refusing to replace the running bundle");
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(read_text(root / "v2.0.0" / "server.js"), "// running\n");
}

TEST_F(BundleInstall, AFailedInstallationLeavesNoStagingBehind) {
    ASSERT_TRUE(install("1.0.0", engine("old")));
    auto broken = engine("new");
    mirt::test::corrupt_crc(broken, "server.js");
    // A small bomb: 1 MiB of zeros against a lowered limit.
    auto bomb = mirt::test::make_engine_archive(
        {{"server.js", "x"}, {"zeros.bin", std::string(1 << 20, '\0')}});
    struct Case {
        const char* label;
        const mirt::test::ZipBytes& zip;
        std::string error;
    } cases[] = {
        {"corrupt entry", broken, "extract file: Invalid checksum"},
        {"bomb", bomb, "zip bomb rejected: the entries unpack to more than 65536 bytes"},
    };
    store.settings.lock()->extract_limits = bm::ExtractLimits{.max_total_bytes = 65536};
    for (const auto& c : cases) {
        auto result = install("1.1.0", c.zip);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label;
        EXPECT_FALSE(std::filesystem::exists(staging)) << c.label;
        EXPECT_FALSE(std::filesystem::exists(root / "v1.1.0")) << c.label;
        EXPECT_EQ(bm::active_bundle()->version, "1.0.0") << c.label;
    }
    store.settings.lock()->extract_limits = {};  // the retry runs with the defaults

    // What a crash mid-installation leaves is cleared by the next one.
    write_text(staging / "leftover.txt", "stale");
    auto retried = install("1.1.0", engine("new"));
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_FALSE(std::filesystem::exists(root / "v1.1.0" / "leftover.txt"));
    EXPECT_EQ(bm::active_bundle()->version, "1.1.0");
}

TEST_F(BundleInstall, ReplacesAnEarlierCopyOfTheSameVersionCompletely) {
    write_text(root / "v3.0.0" / "obsolete.js", "old");
    auto bundle = install("3.0.0", engine("fresh"), false);
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_FALSE(std::filesystem::exists(root / "v3.0.0" / "obsolete.js"));
    EXPECT_EQ(read_text(root / "v3.0.0" / "server.js"), "// fresh\n");
}

TEST_F(BundleInstall, ActivationClearsPendingOnlyForTheSameVersion) {
    struct Case {
        std::string pending;
        bool kept;
    } cases[] = {{"1.1.0", false}, {"1.2.0", true}};
    for (const auto& c : cases) {
        std::filesystem::remove(home.data_dir() / "active.json");
        write_text(root / ("v" + c.pending) / "server.js", "x");
        ASSERT_TRUE(bm::write_pending(c.pending, root / ("v" + c.pending)));
        ASSERT_TRUE(install("1.1.0", engine(c.pending))) << c.pending;
        EXPECT_EQ(std::filesystem::exists(home.data_dir() / "pending.json"), c.kept) << c.pending;
        bm::clear_pending();
    }
}

TEST_F(BundleInstall, ReportsObstaclesInTheBundlesRoot) {
    // A plain file where staging goes.
    write_text(staging, "not a directory");
    auto result = install("1.0.0", engine());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "clear dest: Not a directory (os error 20)");
    std::filesystem::remove(staging);

    // A plain file where the bundle goes: nothing of the installation stays.
    write_text(root / "v1.0.0", "not a directory");
    result = install("1.0.0", engine());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "clear old install: Not a directory (os error 20)");
    EXPECT_FALSE(std::filesystem::exists(staging));
    std::filesystem::remove(root / "v1.0.0");

    // The pointer cannot be written: the bundle is in place, nothing points at it.
    std::filesystem::create_directories(home.data_dir() / "active.json");
    result = install("1.0.0", engine());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::exists(root / "v1.0.0" / "server.js"));
}

}  // namespace
