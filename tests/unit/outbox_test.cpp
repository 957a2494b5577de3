// The recorder's outbox: records leave in order, wait in memory while the engine is away or
// failing, a bounded number of them, and the last ones delivered are kept for the page.

#include "mirt/native/outbox.hpp"

#include <gtest/gtest.h>

#include "support/log.hpp"

namespace {

using mirt::native::Delivery;
using mirt::native::Outbox;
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

}  // namespace
