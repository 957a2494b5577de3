// Whether recording runs: the switch, a pause for a while or until resumed, a pause's end by
// itself on an injected clock, and who is told.

#include <gtest/gtest.h>

#include <future>

#include "mirt/recording/switch.hpp"
#include "support/local_zone.hpp"

namespace {

using namespace std::chrono;
using mirt::recording::RecordingState;
using mirt::recording::RecordingSwitch;

class RecordingSwitchTest : public ::testing::Test {
  protected:
    RecordingSwitchTest() {
        recording_switch.on_change([this](const RecordingState& state) { told.push_back(state); });
    }
    bool recording() const { return recording_switch.recording()->load(); }

    mirt::test::LocalZone zone{"Europe/Berlin"};
    mirt::support::WallTime now = sys_days(2025y / March / 4) + 9h;
    RecordingSwitch recording_switch{[this] { return now; }};
    std::vector<RecordingState> told;
};

TEST_F(RecordingSwitchTest, ATimedPauseStopsRecordingAndEndsByItself) {
    recording_switch.set_enabled(true);
    ASSERT_TRUE(recording());
    auto paused = recording_switch.pause(15min);
    ASSERT_TRUE(paused);
    EXPECT_EQ(mirt::support::dump_compact(to_json(*paused)),
              R"({"enabled":true,"paused":true,"pausedUntil":"2025-03-04T10:15:00+01:00"})");
    EXPECT_FALSE(recording());

    now += 14min;
    recording_switch.refresh();
    EXPECT_FALSE(recording());
    now += 1min;
    recording_switch.refresh();
    EXPECT_TRUE(recording());
    EXPECT_EQ(recording_switch.state(), (RecordingState{.enabled = true}));
    // On, paused, on again: each change told once.
    ASSERT_EQ(told.size(), 3u);
    EXPECT_TRUE(told[1].paused);
    EXPECT_FALSE(told[2].paused);
}

TEST_F(RecordingSwitchTest, APauseUntilResumedHoldsUntilResumeOrTheSwitch) {
    EXPECT_EQ(recording_switch.pause(std::nullopt).error(),
              "Recording is off: there is nothing to pause");
    EXPECT_TRUE(told.empty());
    recording_switch.set_enabled(true);
    ASSERT_TRUE(recording_switch.pause(std::nullopt));
    now += 1000h;
    recording_switch.refresh();
    EXPECT_FALSE(recording());
    EXPECT_EQ(to_json(recording_switch.state())["pausedUntil"], nullptr);
    EXPECT_EQ(recording_switch.resume(), (RecordingState{.enabled = true}));
    EXPECT_TRUE(recording());

    // Switching off ends a pause; switching on again does not bring it back.
    ASSERT_TRUE(recording_switch.pause(1h));
    recording_switch.set_enabled(false);
    recording_switch.set_enabled(true);
    EXPECT_TRUE(recording());
    // Nothing changes, nobody is told.
    const auto count = told.size();
    recording_switch.resume();
    recording_switch.set_enabled(true);
    EXPECT_EQ(told.size(), count);
}

TEST(RecordingSwitchTimer, EndsAPauseOnTheRealClockWithoutBeingAsked) {
    RecordingSwitch recording_switch;
    recording_switch.set_enabled(true);
    // Told on the timer's thread when the pause ends; nobody calls refresh() here.
    std::promise<RecordingState> ended;
    recording_switch.on_change([&ended](const RecordingState& state) {
        if (state.recording()) ended.set_value(state);
    });
    ASSERT_TRUE(recording_switch.pause(1ms));
    EXPECT_EQ(ended.get_future().get(), (RecordingState{.enabled = true}));
    EXPECT_TRUE(recording_switch.recording()->load());
}

}  // namespace
