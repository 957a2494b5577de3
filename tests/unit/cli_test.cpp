#include "mirt/cli.hpp"

#include <gtest/gtest.h>

#include "mirt/config.hpp"

namespace {

using mirt::cli::answer;

TEST(CommandLine, NoArgumentsStartsTheApplication) {
    EXPECT_FALSE(answer("mirt", {}));
}

TEST(CommandLine, VersionAndHelpAnswerOnStandardOutput) {
    auto version = answer("mirt", {"--version"});
    ASSERT_TRUE(version);
    EXPECT_EQ(version->exit_code, 0);
    EXPECT_EQ(version->out, std::string("Mirt ") + mirt::config::APP_VERSION + "\n");
    EXPECT_EQ(version->err, "");
    for (std::string_view flag : {"--help", "-h"}) {
        auto help = answer("mirt-headless", {flag});
        ASSERT_TRUE(help);
        EXPECT_EQ(help->exit_code, 0);
        EXPECT_TRUE(help->out.starts_with("Usage: mirt-headless [--version | --help]\n"))
            << help->out;
        EXPECT_EQ(help->err, "");
    }
}

TEST(CommandLine, AnythingElseIsRefusedWithTheUsageAndStatusTwo) {
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
        {{"--verbose"}, "unknown option '--verbose'"},
        {{"file.txt"}, "unknown option 'file.txt'"},
        {{"--version=1"}, "unknown option '--version=1'"},
        {{""}, "unknown option ''"},
        {{"--version", "--bogus"}, "unknown option '--bogus'"},
        {{"--version", "--help"}, "one option at a time"},
    };
    for (const auto& [args, why] : cases) {
        auto refused = answer("mirt", args);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->exit_code, 2);
        EXPECT_EQ(refused->out, "");
        EXPECT_TRUE(refused->err.starts_with("mirt: " + why + "\nUsage: mirt [--version | --help]"))
            << refused->err;
    }
}

}  // namespace
