#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "support/test_env.hpp"

namespace {

TEST(ResourceDir, IsBesideTheExecutableInTheBuildTreeElseUnderShare) {
    mirt::test::TempDir dir;
    std::filesystem::create_directories(dir / "build" / "bin" / "resources");
    EXPECT_EQ(platform::resource_dir_for(dir / "build" / "bin" / "mirt"),
              dir / "build" / "bin" / "resources");
    std::filesystem::create_directories(dir / "usr" / "bin");
    EXPECT_EQ(platform::resource_dir_for(dir / "usr" / "bin" / "mirt"),
              dir / "usr" / "share" / "mirt");
}

}  // namespace
