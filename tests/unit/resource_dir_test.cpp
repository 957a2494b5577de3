#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "support/test_env.hpp"

namespace {

TEST(ResourceDir, IsBesideTheExecutableInTheBuildTreeElseUnderLibMirt) {
    mirt::test::TempDir dir;
    std::filesystem::create_directories(dir / "build" / "bin" / "resources");
    EXPECT_EQ(platform::resource_dir_for(dir / "build" / "bin" / "mirt"),
              dir / "build" / "bin" / "resources");
    std::filesystem::create_directories(dir / "usr" / "bin");
    std::filesystem::create_directories(dir / "usr" / "lib" / "mirt" / "resources");
    EXPECT_EQ(platform::resource_dir_for(dir / "usr" / "bin" / "mirt"),
              dir / "usr" / "lib" / "mirt" / "resources");
    // Neither exists: the installed layout's place, for the error to name.
    EXPECT_EQ(platform::resource_dir_for(dir / "opt" / "bin" / "mirt"),
              dir / "opt" / "lib" / "mirt" / "resources");
}

}  // namespace
