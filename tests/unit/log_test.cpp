#include "support/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "support/test_env.hpp"

namespace {

using namespace std::chrono;

TEST(LogLine, FormatsDateTimeTargetAndLevelInUtc) {
    auto when = sys_days{2025y / March / 4} + 23h + 5min + 9s + 870ms;
    struct Case {
        spdlog::level::level_enum level;
        const char* expected;
    } cases[] = {
        {spdlog::level::err, "[2025-03-04][23:05:09][mirt_lib::startup][ERROR] boom"},
        {spdlog::level::critical, "[2025-03-04][23:05:09][mirt_lib::startup][ERROR] boom"},
        {spdlog::level::warn, "[2025-03-04][23:05:09][mirt_lib::startup][WARN] boom"},
        {spdlog::level::info, "[2025-03-04][23:05:09][mirt_lib::startup][INFO] boom"},
        {spdlog::level::debug, "[2025-03-04][23:05:09][mirt_lib::startup][DEBUG] boom"},
        {spdlog::level::trace, "[2025-03-04][23:05:09][mirt_lib::startup][TRACE] boom"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirt::log::format_line(mirt::log::STARTUP, c.level, "boom", when), c.expected);
    }
}

TEST(LogFile, RecordsEveryLevelOneLinePerRecord) {
    mirt::test::TempDir dir;
    auto file = dir / "logs" / "Mirt.log";
    mirt::log::init(file);
    auto logger = mirt::log::get(mirt::log::BUNDLE_MANAGER);
    logger->trace("t");
    logger->debug("d");
    logger->info("launching installed bundle v{}", "1.2.0");
    mirt::log::init(std::nullopt);

    std::string text = mirt::test::read_text(file);
    std::regex line(
        R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[mirt_lib::bundle_manager\]\[(TRACE|DEBUG|INFO)\] .*)");
    std::istringstream lines(text);
    std::vector<std::string> seen;
    for (std::string l; std::getline(lines, l);) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        seen.push_back(l);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[2].ends_with("[INFO] launching installed bundle v1.2.0"));
}

TEST(LogFile, StartsAfreshAtTheSizeLimitAndKeepsNoOlderFile) {
    mirt::test::TempDir dir;
    auto file = dir / "Mirt.log";
    mirt::log::init(file);
    auto logger = mirt::log::get(mirt::log::LIB);
    std::string filler(90, 'x');
    std::uintmax_t largest = 0;
    bool restarted = false;
    for (int i = 0; i < 1000; ++i) {
        logger->info("{} {}", i, filler);
        auto size = std::filesystem::file_size(file);
        if (size < largest) restarted = true;
        largest = std::max(largest, size);
    }
    logger->info("last record");
    mirt::log::init(std::nullopt);

    EXPECT_TRUE(restarted);
    EXPECT_LE(largest, mirt::log::FILE_LIMIT_BYTES);
    EXPECT_GT(largest, mirt::log::FILE_LIMIT_BYTES - 200);  // filled up to the limit first
    std::string text = mirt::test::read_text(file);
    EXPECT_TRUE(text.ends_with("[INFO] last record\n"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(LogCapture, SeesRecordsOfEveryTarget) {
    mirt::log::Capture capture;
    mirt::log::get(mirt::log::RECORDER)
        ->warn("recorder: ingest returned {}", "503 Service Unavailable");
    mirt::log::get(mirt::log::LIB)->error("failed to create tray: {}", "no icon");
    EXPECT_EQ(
        capture.count(spdlog::level::warn, "recorder: ingest returned 503 Service Unavailable"),
        1u);
    EXPECT_EQ(capture.messages(spdlog::level::err, mirt::log::LIB),
              std::vector<std::string>{"failed to create tray: no icon"});
}

}  // namespace
