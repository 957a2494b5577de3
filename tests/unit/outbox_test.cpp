// The recorder's outbox: records leave in order, wait in memory while the engine is away or
// failing, a bounded number of them, and the last ones delivered are kept for the page.

#include "mirt/recording/outbox.hpp"

#include <gtest/gtest.h>

#include "support/log.hpp"

namespace {

using mirt::recording::Delivery;
using mirt::recording::Outbox;
using mirt::support::Json;

class OutboxTest : public ::testing::Test {
  protected:
    Outbox outbox{{.post =
                       [this](const Json& body) {
                           attempts.push_back(body.get<int>());
                           if (answer == Delivery::delivered) posted.push_back(body.get<int>());
                           return answer;
                       },
                   .may_post = [this] { return serving; },
                   .now = [] { return mirt::support::WallTime{}; },
                   .capacity = 5}};
    Delivery answer = Delivery::delivered;
    bool serving = true;
    std::vector<int> attempts;
    std::vector<int> posted;
};

TEST_F(OutboxTest, HoldsWhatFailsAndSendsItFirstOnceTheEngineTakesRecordsAgain) {
    outbox.send(1);
    serving = false;  // restarting: nothing is even tried
    outbox.send(2);
    outbox.send(3);
    EXPECT_EQ(attempts, (std::vector<int>{1}));
    serving = true;
    answer = Delivery::retry;  // back, but not answering yet: the first waiting one is tried
    outbox.send(4);
    EXPECT_EQ(attempts, (std::vector<int>{1, 2}));
    EXPECT_EQ(outbox.held(), 3u);
    answer = Delivery::delivered;
    outbox.flush();
    outbox.send(5);
    EXPECT_EQ(posted, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(outbox.held(), 0u);
}

TEST_F(OutboxTest, KeepsTheNewestWhenFullAndDropsWhatTheEngineRefuses) {
    mirt::log::Capture logs;
    serving = false;
    for (int i = 1; i <= 7; ++i) outbox.send(i);
    EXPECT_EQ(outbox.held(), 5u);
    serving = true;
    outbox.flush();
    EXPECT_EQ(posted, (std::vector<int>{3, 4, 5, 6, 7}));
    EXPECT_EQ(logs.count(spdlog::level::warn,
                         "recorder: the engine was away too long; 2 record(s) were lost"),
              1u);

    answer = Delivery::refused;
    outbox.send(8);
    EXPECT_EQ(outbox.held(), 0u);
    answer = Delivery::delivered;
    outbox.send(9);
    EXPECT_EQ(posted.back(), 9);
}

TEST_F(OutboxTest, RemembersTheLastDeliveredRecordsAsSent) {
    for (int i = 1; i <= 60; ++i) outbox.send(i);
    answer = Delivery::refused;
    outbox.send(61);
    auto recent = outbox.recent();
    ASSERT_EQ(recent.size(), Outbox::RECENT_RECORDS);
    EXPECT_EQ(recent.front().body, 11);
    EXPECT_EQ(recent.back().body, 60);
}

// Forgetting a range the user deleted in the engine: what was sent and what waits to be sent.
TEST(OutboxForget, DropsTheRecordsInTheRangeDeliveredOrHeld) {
    bool serving = true;
    Outbox outbox{{.post = [](const Json&) { return Delivery::delivered; },
                   .may_post = [&serving] { return serving; }}};
    auto window = [](const char* at) { return Json{{"window", {{"timestamp", at}}}}; };
    auto bucket = [](const char* start) { return Json{{"bucket", {{"bucketStart", start}}}}; };
    outbox.send(window("2025-03-04T09:00:00+01:00"));
    outbox.send(bucket("2025-03-04T09:10:00+01:00"));  // runs to 09:15, into the range
    outbox.send(window("2025-03-04T09:15:00+01:00"));
    serving = false;
    outbox.send(window("2025-03-04T09:20:00+01:00"));  // held
    outbox.send(window("2025-03-04T09:40:00+01:00"));  // held, after the range

    using mirt::support::parse_rfc3339;
    const mirt::recording::TimeRange range{parse_rfc3339("2025-03-04T08:12:00Z").value(),
                                           parse_rfc3339("2025-03-04T08:30:00Z").value()};
    EXPECT_EQ(outbox.forget(range), 3u);
    auto bodies = [&] {
        std::vector<Json> all;
        for (const auto& record : outbox.recent()) all.push_back(record.body);
        return all;
    };
    EXPECT_EQ(bodies(), (std::vector<Json>{window("2025-03-04T09:00:00+01:00")}));
    EXPECT_EQ(outbox.held(), 1u);
    serving = true;
    outbox.flush();
    EXPECT_EQ(bodies().back(), window("2025-03-04T09:40:00+01:00"));

    // Open ends: everything from an instant on, then everything.
    EXPECT_EQ(outbox.forget({parse_rfc3339("2025-03-04T09:30:00+01:00").value(), std::nullopt}),
              1u);
    EXPECT_EQ(bodies().size(), 1u);
    EXPECT_EQ(outbox.forget({}), 1u);
    EXPECT_TRUE(bodies().empty());
}

}  // namespace
