// What the build places beside the executables, as an installed application carries it.

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <memory>

#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;

TEST(BuildLayout, PutsARunnableNodeBesideTheExecutables) {
    fs::path node = fs::path(MIRT_BIN_DIR) / "node";
    EXPECT_TRUE(fs::is_regular_file(fs::path(MIRT_BIN_DIR) / "mirt"));
    ASSERT_TRUE(fs::is_regular_file(node));
    auto child =
        mirt::support::ChildProcess::spawn({.program = node.string(), .args = {"-e", "0"}});
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->wait().value().success());
}

TEST(BuildLayout, PacksTheEngineIntoTheSeedBundleWithoutItsTests) {
    fs::path seed = fs::path(MIRT_BIN_DIR) / "resources" / "seed-bundle";
    EXPECT_EQ(mirt::test::read_text(seed / "version"),
              mirt::test::read_text(fs::path(MIRT_SOURCE_DIR) / "engine" / "version"));
    int error = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
        zip_open((seed / "bundle.zip").c_str(), ZIP_RDONLY, &error), &zip_discard);
    ASSERT_TRUE(archive) << "libzip error " << error;
    EXPECT_GE(zip_name_locate(archive.get(), "server.js", 0), 0);
    EXPECT_GE(zip_name_locate(archive.get(), "public/index.html", 0), 0);
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive.get(), 0); ++i) {
        std::string name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        EXPECT_FALSE(name.starts_with("test/")) << name;
    }
}

}  // namespace
