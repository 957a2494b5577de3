// Whether recording runs: the switch, a pause for a while or until resumed, a pause's end by
// itself on an injected clock, and who is told.

#include "mirt/recording/tracking.hpp"

#include <gtest/gtest.h>

#include <future>

#include "support/local_zone.hpp"

namespace {

using namespace std::chrono;
using mirt::recording::Tracking;
using mirt::recording::TrackingState;

class TrackingTest : public ::testing::Test {
  protected:
    TrackingTest() {
        tracking.on_change([this](const TrackingState& state) { told.push_back(state); });
    }
    bool recording() const { return tracking.recording()->load(); }

    mirt::test::LocalZone zone{"Europe/Berlin"};
    mirt::support::WallTime now = sys_days(2025y / March / 4) + 9h;
    Tracking tracking{[this] { return now; }};
    std::vector<TrackingState> told;
};

TEST_F(TrackingTest, ATimedPauseStopsRecordingAndEndsByItself) {
    tracking.set_enabled(true);
    ASSERT_TRUE(recording());
    auto paused = tracking.pause(15min);
    ASSERT_TRUE(paused);
    EXPECT_EQ(mirt::support::dump_compact(to_json(*paused)),
              R"({"enabled":true,"paused":true,"pausedUntil":"2025-03-04T10:15:00+01:00"})");
    EXPECT_FALSE(recording());

    now += 14min;
    tracking.refresh();
    EXPECT_FALSE(recording());
    now += 1min;
    tracking.refresh();
    EXPECT_TRUE(recording());
    EXPECT_EQ(tracking.state(), (TrackingState{.enabled = true}));
    // On, paused, on again: each change told once.
    ASSERT_EQ(told.size(), 3u);
    EXPECT_TRUE(told[1].paused);
    EXPECT_FALSE(told[2].paused);
}

TEST_F(TrackingTest, APauseUntilResumedHoldsUntilResumeOrTheSwitch) {
    EXPECT_EQ(tracking.pause(std::nullopt).error(), "Recording is off: there is nothing to pause");
    EXPECT_TRUE(told.empty());
    tracking.set_enabled(true);
    ASSERT_TRUE(tracking.pause(std::nullopt));
    now += 1000h;
    tracking.refresh();
    EXPECT_FALSE(recording());
    EXPECT_EQ(to_json(tracking.state())["pausedUntil"], nullptr);
    EXPECT_EQ(tracking.resume(), (TrackingState{.enabled = true}));
    EXPECT_TRUE(recording());

    // Switching off ends a pause; switching on again does not bring it back.
    ASSERT_TRUE(tracking.pause(1h));
    tracking.set_enabled(false);
    tracking.set_enabled(true);
    EXPECT_TRUE(recording());
    // Nothing changes, nobody is told.
    const auto count = told.size();
    tracking.resume();
    tracking.set_enabled(true);
    EXPECT_EQ(told.size(), count);
}

TEST(TrackingTimer, EndsAPauseOnTheRealClockWithoutBeingAsked) {
    Tracking tracking;
    tracking.set_enabled(true);
    // Told on the timer's thread when the pause ends; nobody calls refresh() here.
    std::promise<TrackingState> ended;
    tracking.on_change([&ended](const TrackingState& state) {
        if (state.recording()) ended.set_value(state);
    });
    ASSERT_TRUE(tracking.pause(1ms));
    EXPECT_EQ(ended.get_future().get(), (TrackingState{.enabled = true}));
    EXPECT_TRUE(tracking.recording()->load());
}

}  // namespace
