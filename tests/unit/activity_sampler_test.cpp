#include "mirt/recording/activity_sampler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "mirt/recording/activity_policy.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "support/local_zone.hpp"

namespace {

using namespace std::chrono;
using mirt::recording::Sampler;
using mirt::recording::SamplerClock;
using mirt::recording::bucket::ActivityBucket;
using mirt::support::WallTime;
using platform::InputEvent;
namespace policy = mirt::recording::activity_policy;

const std::string TEN = "2025-03-04T10:00:00+01:00";

TEST(IdleThreshold, SettingsAreParsedAndClamped) {
    struct Case {
        std::optional<std::string> setting;
        double expected;
    } cases[] = {
        {std::nullopt, 300}, {"", 300},    {"abc", 300},     {"0", 300},  {"-3", 300},
        {"inf", 300},        {"NaN", 300}, {"\xff", 300},    {"1x", 300}, {"2", 5},
        {"100000", 86400},   {" 42 ", 42}, {"\t7.6\n", 7.6}, {"+60", 60}, {"1e2", 100},
    };
    for (const auto& c : cases) {
        auto view = c.setting ? std::optional<std::string_view>(*c.setting) : std::nullopt;
        EXPECT_EQ(policy::idle_threshold_from_setting(view), c.expected)
            << c.setting.value_or("unset");
    }
}

TEST(IdleThreshold, FirstTickUsesTheValueAsReadThenWholeSeconds) {
    struct Case {
        std::optional<std::string> setting;
        double first;
        std::uint64_t later;
    } cases[] = {{"7.6", 7.6, 8}, {"7.5", 7.5, 8}, {std::nullopt, 300, 300}, {"12", 12, 12}};
    for (const auto& c : cases) {
        mirt::test::ScopedEnv env("MIRT_IDLE_THRESHOLD_SECS", c.setting);
        policy::IdleThreshold threshold;
        EXPECT_EQ(threshold.for_tick(), c.first);
        EXPECT_EQ(threshold.EFFECTIVE_IDLE_THRESHOLD_SECS.load(), c.later);
        EXPECT_EQ(threshold.for_tick(), static_cast<double>(c.later));
    }
}

class SamplerTest : public ::testing::Test {
  protected:
    SamplerTest() {
        desktop.set_frontmost(platform::FrontApplication{10, "Editor"});
        recording_on->store(true);
    }

    Sampler& sampler() {
        if (!sampler_) {
            SamplerClock clock{[this] { return wall; }, [this] { return mono; },
                               [this](milliseconds d) {
                                   wall += d;
                                   mono += d;
                               }};
            sampler_.emplace(
                desktop, recording_on, [this](ActivityBucket b) { emitted.push_back(b); }, clock);
        }
        return *sampler_;
    }
    const auto& state() { return sampler().state(); }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) sampler().tick();
    }
    // Ticks until the clock shows at least this many seconds past 10:00 local.
    void run_until(int seconds_past_ten) {
        while (wall < start + seconds(seconds_past_ten)) sampler().tick();
    }

    mirt::test::LocalZone zone{"Europe/Berlin"};
    mirt::test::ScopedEnv idle_setting{"MIRT_IDLE_THRESHOLD_SECS", std::nullopt};
    platform::fake::FakeDesktop desktop;
    std::shared_ptr<std::atomic<bool>> recording_on = std::make_shared<std::atomic<bool>>(false);
    std::vector<ActivityBucket> emitted;
    const WallTime start = sys_days(2025y / March / 4) + 9h;  // 10:00 in Berlin
    WallTime wall = start;
    steady_clock::time_point mono{};
    std::optional<Sampler> sampler_;
};

TEST_F(SamplerTest, PollIntervalFollowsScreenAvailabilityAndRecentInput) {
    struct Case {
        bool recording_on, locked;
        double key, scroll;
        milliseconds expected;
    } cases[] = {
        {true, false, 1.9, 50, 200ms},   {true, false, 50, 1.9, 200ms},
        {true, false, 2.0, 2.0, 1000ms}, {false, false, 0.1, 0.1, 1000ms},
        {true, true, 0.1, 0.1, 5000ms},  {false, true, 50, 50, 5000ms},
    };
    for (const auto& c : cases) {
        recording_on->store(c.recording_on);
        desktop.set_screen_locked(c.locked);
        desktop.set_seconds_since(InputEvent::key_down, c.key);
        desktop.set_seconds_since(InputEvent::scroll_wheel, c.scroll);
        auto before = wall;
        sampler().tick();
        EXPECT_EQ(sampler().last_poll_interval(), c.expected);
        EXPECT_EQ(wall - before, c.expected) << "the tick sleeps for its interval";
    }
}

TEST_F(SamplerTest, StartsInTheBucketOfTheStartTimeAndTheFirstTickCountsNoInput) {
    wall += 3min + 7s + 250ms;
    desktop.set_seconds_since(InputEvent::key_down, 0.1);
    desktop.set_cursor(std::pair{100.0, 100.0});
    EXPECT_EQ(state().bucket_start, TEN);
    ticks(1);
    EXPECT_TRUE(state().keyboard.empty());
    EXPECT_TRUE(state().mouse.empty());
    EXPECT_EQ(state().mouse_total_distance, 0.0);
    EXPECT_DOUBLE_EQ(state().tracked_seconds, 0.2);
}

TEST_F(SamplerTest, ContinuousTypingCountsOnePressUntilTheCounterRises) {
    desktop.set_seconds_since(InputEvent::key_down, 1.0);
    ticks(1);
    desktop.set_seconds_since(InputEvent::key_down, 0.1);
    ticks(10);
    ASSERT_EQ(state().keyboard.size(), 1u);
    EXPECT_EQ(state().keyboard[0].key, "*");
    EXPECT_EQ(state().keyboard[0].interval_ms, 0);
    EXPECT_EQ(state().keyboard[0].timestamp, "2025-03-04T10:00:00.400+01:00");
    desktop.set_seconds_since(InputEvent::key_down, 0.35);
    ticks(1);
    desktop.set_seconds_since(InputEvent::key_down, 0.349);
    ticks(1);
    ASSERT_EQ(state().keyboard.size(), 2u);
    EXPECT_EQ(state().keyboard[1].interval_ms, 2200);  // 11 ticks of 200 ms later
}

TEST_F(SamplerTest, SmallMovesGrowTheDistanceWithoutMakingSamples) {
    desktop.set_seconds_since(InputEvent::mouse_moved, 0.5);
    desktop.set_cursor(std::pair{10.0, 10.0});
    ticks(1);
    desktop.set_cursor(std::pair{10.5, 10.0});
    ticks(1);
    EXPECT_TRUE(state().mouse.empty());
    EXPECT_EQ(state().mouse_total_distance, 0.5);
    desktop.set_cursor(std::pair{13.5, 14.0});
    ticks(1);
    ASSERT_EQ(state().mouse.size(), 1u);
    const auto& m = state().mouse[0];
    EXPECT_EQ(m.x, 13.5);
    EXPECT_EQ(m.y, 14.0);
    EXPECT_EQ(m.dx, 3.0);
    EXPECT_EQ(m.dy, 4.0);
    EXPECT_EQ(m.distance, 5.0);
    EXPECT_EQ(state().mouse_total_distance, 5.5);
    // An unreadable cursor counts as the origin for that tick.
    desktop.set_cursor(std::nullopt);
    ticks(1);
    EXPECT_EQ(state().last_mouse, (std::pair{0.0, 0.0}));
    EXPECT_EQ(state().mouse.back().distance, std::hypot(13.5, 14.0));
}

TEST_F(SamplerTest, IdleTicksNeedEveryCounterAtTheThreshold) {
    mirt::test::ScopedEnv setting("MIRT_IDLE_THRESHOLD_SECS", "7.6");
    desktop.set_all_seconds_since(7.8);  // idle for 7.6 s, not for the 8 s kept afterwards
    ticks(2);
    EXPECT_DOUBLE_EQ(state().idle_seconds, 1.0);
    desktop.set_all_seconds_since(8.0);
    ticks(1);
    EXPECT_DOUBLE_EQ(state().idle_seconds, 2.0);
    desktop.set_seconds_since(InputEvent::right_mouse_down, 7.9);
    ticks(1);
    EXPECT_DOUBLE_EQ(state().idle_seconds, 2.0);
    EXPECT_DOUBLE_EQ(state().tracked_seconds, 4.0);
}

TEST_F(SamplerTest, EmitsTheOpenBucketEveryTenSecondsOfTicks) {
    desktop.set_all_seconds_since(60.0);  // neither recent nor idle
    ticks(9);
    EXPECT_TRUE(emitted.empty());
    ticks(1);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].bucket_start, TEN);
    EXPECT_EQ(emitted[0].tracked_seconds, 10);
    EXPECT_EQ(emitted[0].active_seconds, 10);
    EXPECT_EQ(state().since_emit, 0.0);
    ticks(10);
    EXPECT_EQ(emitted.size(), 2u);
}

TEST_F(SamplerTest, RecordingOffKeepsTheBucketOpenUntilTheFirstActiveTick) {
    run_until(3 * 60);
    const auto emitted_while_on = emitted.size();
    EXPECT_EQ(emitted_while_on, 18u);
    recording_on->store(false);
    run_until(17 * 60);
    const std::vector<ActivityBucket> while_off(emitted.begin() + 18, emitted.end());
    EXPECT_EQ(while_off.size(), 84u);
    for (const auto& b : while_off) EXPECT_EQ(b, emitted[17]);
    EXPECT_EQ(emitted[17].tracked_seconds, 180);

    recording_on->store(true);
    ticks(1);
    ASSERT_EQ(emitted.size(), 18u + 84u + 1u);
    EXPECT_EQ(emitted.back().bucket_start, TEN);
    EXPECT_EQ(emitted.back().tracked_seconds, 180);
    EXPECT_EQ(state().bucket_start, "2025-03-04T10:15:00+01:00");
    EXPECT_EQ(state().tracked_seconds, 1.0);
}

TEST_F(SamplerTest, RollsOverAtFiveMinuteBoundariesWithTheCurrentTickInTheNewBucket) {
    desktop.set_seconds_since(InputEvent::key_down, 3.0);
    run_until(5 * 60 - 1);
    desktop.set_seconds_since(InputEvent::key_down, 0.5);
    ticks(4);  // 10:04:59.800, at 200 ms a tick
    desktop.set_seconds_since(InputEvent::key_down, 0.1);
    const auto emitted_before = emitted.size();
    ticks(1);  // 10:05:00
    ASSERT_EQ(emitted.size(), emitted_before + 1);
    EXPECT_EQ(emitted.back().bucket_start, TEN);
    EXPECT_EQ(emitted.back().tracked_seconds, 299);
    EXPECT_EQ(state().bucket_start, "2025-03-04T10:05:00+01:00");
    EXPECT_EQ(state().tracked_seconds, 0.2);
    EXPECT_TRUE(state().keyboard.empty()) << "no press on the first tick of a bucket";
}

TEST_F(SamplerTest, TypingInTheRepeatedHourCountsLikeOnAnyOtherDay) {
    struct Case {
        WallTime at;
        std::string start;
    } cases[] = {
        {sys_days(2025y / March / 4) + 9h + 10min, "2025-03-04T10:10:00+01:00"},
        // The night the clocks go back, 02:10 comes twice: summer time, then winter time.
        {sys_days(2025y / October / 26) + 10min, "2025-10-26T02:10:00+02:00"},
        {sys_days(2025y / October / 26) + 1h + 10min, "2025-10-26T02:10:00+01:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        sampler_.reset();
        emitted.clear();
        wall = c.at;
        for (int i = 0; i < 60; ++i) {
            desktop.set_seconds_since(InputEvent::key_down, i % 2 ? 0.1 : 1.0);
            ticks(1);
        }
        ASSERT_EQ(emitted.size(), 1u) << "one snapshot in 12 s, no roll-over";
        EXPECT_EQ(emitted[0].bucket_start, c.start);
        EXPECT_EQ(state().bucket_start, c.start);
        EXPECT_EQ(state().keyboard.size(), 30u);
    }
}

TEST_F(SamplerTest, BucketsFollowTheClocksThroughBothDaylightSavingChanges) {
    struct Case {
        WallTime from;  // 19 minutes from here
        std::vector<std::string> starts;
    } cases[] = {
        {sys_days(2025y / March / 30) + 50min,
         {"2025-03-30T01:50:00+01:00", "2025-03-30T01:55:00+01:00", "2025-03-30T03:00:00+02:00",
          "2025-03-30T03:05:00+02:00"}},
        {sys_days(2025y / October / 26) + 50min,
         {"2025-10-26T02:50:00+02:00", "2025-10-26T02:55:00+02:00", "2025-10-26T02:00:00+01:00",
          "2025-10-26T02:05:00+01:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starts.front());
        sampler_.reset();
        emitted.clear();
        wall = c.from;
        while (wall < c.from + 19min) ticks(1);
        std::vector<std::string> starts;
        for (std::size_t i = 0; i < emitted.size(); ++i) {
            // The final emission of each closed bucket.
            const auto& next =
                i + 1 < emitted.size() ? emitted[i + 1].bucket_start : state().bucket_start;
            if (next == emitted[i].bucket_start) continue;
            // The first bucket's opening tick came before the first tick; the others hold it.
            EXPECT_EQ(emitted[i].tracked_seconds, starts.empty() ? 299 : 300)
                << emitted[i].bucket_start;
            starts.push_back(emitted[i].bucket_start);
        }
        starts.push_back(state().bucket_start);
        EXPECT_EQ(starts, c.starts);
    }
}

TEST_F(SamplerTest, ClockJumpClosesTheBucketAndStartsAfreshWithoutReadingInput) {
    desktop.set_cursor(std::pair{1.0, 1.0});
    ticks(30);
    wall += 120s;  // 10:02:30: the wall clock moved on, the monotonic clock did not
    desktop.set_cursor(std::pair{500.0, 500.0});
    desktop.set_seconds_since(InputEvent::key_down, 0.1);
    ticks(1);
    ASSERT_EQ(emitted.size(), 5u);
    EXPECT_EQ(emitted[3].bucket_start, TEN);
    EXPECT_EQ(emitted[3].tracked_seconds, 30);
    EXPECT_EQ(emitted[4], mirt::recording::make_bucket(state()))
        << "the fresh bucket is sent at once";
    EXPECT_EQ(state().bucket_start, TEN) << "a fresh bucket with the same start";
    EXPECT_EQ(state().tracked_seconds, 0.0);
    EXPECT_EQ(state().since_emit, 0.0);
    EXPECT_EQ(state().last_mouse, (std::pair{1.0, 1.0})) << "no input read at the jump";
    ticks(1);
    EXPECT_TRUE(state().keyboard.empty()) << "the first tick after a jump counts no press";
    EXPECT_EQ(state().mouse.size(), 1u);
}

TEST_F(SamplerTest, StepsEitherWayAndSuspendsCloseTheBucketAndSendTheFreshOneAtOnce) {
    struct Case {
        const char* what;
        seconds at;         // past 10:00 when the clock moves
        seconds wall_step;  // beyond the tick's own second
        seconds mono_step;
        std::string closed_start;  // empty: no bucket closes
        std::string fresh_start;
        std::int64_t fresh_tracked = 0;
    } cases[] = {
        {"forward step", 30s, 120s, 0s, TEN, TEN},
        {"backward step", 210s, -120s, 0s, TEN, TEN},
        {"suspend", 30s, 4min, 0s, TEN, TEN},
        {"long suspend", 30s, 20min, 0s, TEN, "2025-03-04T10:20:00+01:00"},
        // No step, but the clock went back into a bucket already sent: it reopens, and this
        // tick counts in it.
        {"small step back over a boundary", 330s, -60s, 0s, "2025-03-04T10:05:00+01:00", TEN, 1},
        {"small step back", 210s, -90s, 0s, "", TEN},
        {"busy machine", 30s, 120s, 120s, "", TEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sampler_.reset();
        emitted.clear();
        wall = start;
        run_until(static_cast<int>(c.at.count()));
        const auto before = emitted.size();
        const auto tracked_before = state().tracked_seconds;
        wall += c.wall_step;
        mono += c.mono_step;
        ticks(1);
        if (c.closed_start.empty()) {
            EXPECT_EQ(emitted.size(), before);
            EXPECT_EQ(state().tracked_seconds, tracked_before + 1.0) << "the bucket goes on";
            continue;
        }
        ASSERT_EQ(emitted.size(), before + 2);
        EXPECT_EQ(emitted[before].bucket_start, c.closed_start);
        EXPECT_GT(emitted[before].tracked_seconds, 0);
        EXPECT_EQ(emitted[before + 1].bucket_start, c.fresh_start);
        EXPECT_EQ(emitted[before + 1].tracked_seconds, c.fresh_tracked);
        EXPECT_EQ(state().bucket_start, c.fresh_start);
    }
}

TEST_F(SamplerTest, ClockJumpWhileRecordingIsOffStartsTheCurrentBucket) {
    recording_on->store(false);
    ticks(200);  // 10:03:20
    wall += 5min;
    ticks(1);
    ASSERT_GE(emitted.size(), 2u);
    EXPECT_EQ(emitted[emitted.size() - 2].bucket_start, TEN);
    EXPECT_EQ(emitted.back().bucket_start, "2025-03-04T10:05:00+01:00");
    EXPECT_EQ(state().bucket_start, "2025-03-04T10:05:00+01:00");
    wall += 90s;  // 90 s is still no jump
    ticks(1);
    EXPECT_EQ(state().bucket_start, "2025-03-04T10:05:00+01:00");
    EXPECT_EQ(state().since_emit, 1.0);
}

TEST_F(SamplerTest, TheProductsOwnWindowMakesTicksInactive) {
    for (const char* name : {"MIRT", " mirt ", "Mirt"}) {
        desktop.set_frontmost(platform::FrontApplication{10, name});
        ticks(1);
        EXPECT_EQ(state().tracked_seconds, 0.0) << name;
    }
    desktop.set_frontmost(platform::FrontApplication{static_cast<std::int32_t>(getpid()), "a.out"});
    ticks(1);
    EXPECT_EQ(state().tracked_seconds, 0.0) << "own process under another name";
    desktop.set_frontmost(platform::FrontApplication{10, "Mirtle"});
    ticks(1);
    EXPECT_EQ(state().tracked_seconds, 1.0);
    desktop.set_frontmost(std::nullopt);
    ticks(1);
    EXPECT_EQ(state().tracked_seconds, 2.0);
    desktop.set_display_asleep(true);
    ticks(1);
    EXPECT_EQ(state().tracked_seconds, 2.0);
    EXPECT_EQ(emitted.size(), 1u) << "inactive ticks still count toward the emission";
}

}  // namespace
