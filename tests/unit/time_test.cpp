#include "support/time.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mirt/recording/activity_sampler.hpp"
#include "support/local_zone.hpp"

namespace {

using namespace std::chrono;
using mirt::recording::bucket_start_rfc3339;
using mirt::support::format_rfc3339_local;
using mirt::support::WallTime;

WallTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns = 0) {
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
           nanoseconds(ns);
}

TEST(Rfc3339Local, WritesTheFewestFractionDigitsAndANumericOffset) {
    mirt::test::LocalZone zone("Europe/Berlin");
    struct Case {
        long ns;
        const char* text;
    } cases[] = {
        {0, "2025-03-04T10:16:12+01:00"},
        {500'000'000, "2025-03-04T10:16:12.500+01:00"},
        {532'118'000, "2025-03-04T10:16:12.532118+01:00"},
        {1, "2025-03-04T10:16:12.000000001+01:00"},
        {120'000, "2025-03-04T10:16:12.000120+01:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339_local(utc(2025, 3, 4, 9, 16, 12, c.ns)), c.text);
    }
    EXPECT_EQ(format_rfc3339_local(utc(2025, 7, 1, 22, 0, 0)), "2025-07-02T00:00:00+02:00");
    mirt::test::LocalZone utc_zone("UTC");
    EXPECT_EQ(format_rfc3339_local(utc(2025, 3, 4, 9, 16, 12)), "2025-03-04T09:16:12+00:00");
    mirt::test::LocalZone west("America/St_Johns");
    EXPECT_EQ(format_rfc3339_local(utc(2025, 1, 1, 3, 0, 0)), "2024-12-31T23:30:00-03:30");
}

TEST(Rfc3339Parse, ReadsOffsetsFractionsAndWhatItWritesAndRefusesTheRest) {
    struct Case {
        const char* text;
        WallTime when;
    } cases[] = {
        {"2025-03-04T10:16:12+01:00", utc(2025, 3, 4, 9, 16, 12)},
        {"2025-03-04T09:16:12.5Z", utc(2025, 3, 4, 9, 16, 12, 500'000'000)},
        {"2024-12-31T23:30:00.000000001-03:30", utc(2025, 1, 1, 3, 0, 0, 1)},
        {"2025-03-04T00:00:00.000+05:45", utc(2025, 3, 3, 18, 15, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(mirt::support::parse_rfc3339(c.text), c.when) << c.text;
    mirt::test::LocalZone zone("America/St_Johns");
    const WallTime now = utc(2025, 1, 1, 3, 0, 0, 120'000);
    EXPECT_EQ(mirt::support::parse_rfc3339(format_rfc3339_local(now)), now);
    for (const char* bad :
         {"", "2025-03-04", "2025-03-04T10:16:12", "2025-02-30T10:16:12Z", "2025-03-04T10:16:12.Z",
          "2025-03-04T10:16:12.0123456789Z", "2025-03-04T10:16:12+1:00",
          "2025-03-04T10:16:12+01:00 ", "2025-03-04 10:16:12Z"}) {
        auto parsed = mirt::support::parse_rfc3339(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error(), fmt::format("invalid RFC 3339 time \"{}\"", bad));
    }
}

TEST(BucketStart, IsTheFiveMinuteBoundaryOfLocalTime) {
    mirt::test::LocalZone zone("Asia/Kathmandu");  // +05:45: local minutes, not UTC's, count
    EXPECT_EQ(bucket_start_rfc3339(utc(2025, 3, 4, 3, 33, 59, 999'999'999)),
              "2025-03-04T09:15:00+05:45");
    EXPECT_EQ(bucket_start_rfc3339(utc(2025, 3, 4, 3, 35, 0)), "2025-03-04T09:20:00+05:45");
}

TEST(BucketStart, IsAlignedInTheOffsetOfTheInstantAcrossClockChanges) {
    mirt::test::LocalZone zone("Europe/Berlin");
    struct Case {
        WallTime now;
        const char* start;
    } cases[] = {
        // The night the clocks go back, 02:00..02:59 come twice, once in each offset.
        {utc(2025, 10, 26, 0, 32, 17, 250'000'000), "2025-10-26T02:30:00+02:00"},
        {utc(2025, 10, 26, 0, 59, 59, 999'999'999), "2025-10-26T02:55:00+02:00"},
        {utc(2025, 10, 26, 1, 0, 0), "2025-10-26T02:00:00+01:00"},
        {utc(2025, 10, 26, 1, 32, 17, 250'000'000), "2025-10-26T02:30:00+01:00"},
        {utc(2025, 10, 26, 2, 2, 0), "2025-10-26T03:00:00+01:00"},
        // The night they go forward, 02:00..02:59 never come.
        {utc(2025, 3, 30, 0, 59, 59), "2025-03-30T01:55:00+01:00"},
        {utc(2025, 3, 30, 1, 2, 0), "2025-03-30T03:00:00+02:00"},
        // The step to the first standard time skipped 00:00:00..00:06:31 local: 00:05 never
        // was, and the bucket starts at the first instant that was.
        {utc(1893, 3, 31, 23, 7, 0), "1893-04-01T00:06:32+01:00"},
        {utc(1893, 3, 31, 23, 10, 0), "1893-04-01T00:10:00+01:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(bucket_start_rfc3339(c.now), c.start);
}

}  // namespace
