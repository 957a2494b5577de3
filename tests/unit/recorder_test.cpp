#include "mirt/recording/recorder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "mirt/config.hpp"
#include "mirt/recording/activity_policy.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "support/local_zone.hpp"
#include "support/log.hpp"
#include "support/test_env.hpp"

namespace {

using namespace std::chrono;
namespace recorder = mirt::recording::recorder;
using mirt::support::dump_compact;
using platform::ScriptedFrontWindow;
using platform::WindowEntry;

class WindowCycleTest : public ::testing::Test {
  protected:
    WindowCycleTest() {
        desktop.set_accessibility_trusted(true);
        desktop.set_all_seconds_since(10.0);  // the user is at work
        desktop.set_frontmost(platform::FrontApplication{5, "TextEdit"});
        desktop.set_window_list(std::vector{WindowEntry{5, 0, {0, 0, 640, 480}, "Untitled", 4711}});
        options.now = [] {
            return sys_days(2025y / March / 4) + 8h + 16min + 12s + microseconds(532118);
        };
    }

    std::optional<recorder::WindowSample> cycle() {
        return recorder::window_cycle(desktop, recording, options);
    }

    mirt::test::LocalZone zone{"Europe/Berlin"};
    platform::fake::FakeDesktop desktop;
    std::atomic<bool> recording{true};
    recorder::Options options;
};

TEST_F(WindowCycleTest, RecordsTheFrontWindow) {
    auto sample = cycle();
    ASSERT_TRUE(sample);
    EXPECT_EQ(dump_compact(to_json(recorder::IngestBody{*sample, std::nullopt})),
              R"({"window":{"timestamp":"2025-03-04T09:16:12.532118+01:00","app":"TextEdit",)"
              R"("windowTitle":"Untitled","windowId":4711,"durationSeconds":15}})");
    EXPECT_EQ(desktop.scripted_front_window_calls(), 0u);
}

TEST_F(WindowCycleTest, SkipsWhileOffWithoutAccessOrScreen) {
    recording = false;
    EXPECT_FALSE(cycle());
    recording = true;
    desktop.set_accessibility_trusted(false);
    EXPECT_FALSE(cycle());
    desktop.set_accessibility_trusted(true);
    desktop.set_screen_locked(true);
    EXPECT_FALSE(cycle());
    desktop.set_screen_locked(false);
    desktop.set_display_asleep(true);
    EXPECT_FALSE(cycle());
    EXPECT_EQ(desktop.accessibility_prompts(), 0u);
    EXPECT_EQ(desktop.window_list_calls(), 0u) << "skipped cycles probe nothing";
}

TEST_F(WindowCycleTest, NeverRecordsTheProductItselfButKeepsOtherNamesUntrimmed) {
    for (const char* name : {"MIRT", " mirt ", "Mirt", "  "}) {
        desktop.set_frontmost(platform::FrontApplication{5, name});
        EXPECT_FALSE(cycle()) << name;
    }
    // Renamed, the product is still itself: its own process is never recorded.
    desktop.set_frontmost(platform::FrontApplication{static_cast<std::int32_t>(getpid()), "a.out"});
    EXPECT_FALSE(cycle()) << "own process";
    desktop.set_frontmost(platform::FrontApplication{5, " Mirtle "});
    auto sample = cycle();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->app, " Mirtle ");
}

TEST_F(WindowCycleTest, FallsBackToTheScriptAndWritesAnUnknownNumberAsNull) {
    desktop.set_window_list(std::nullopt);
    desktop.set_scripted_front_window(
        ScriptedFrontWindow{"Preview", "Doc.pdf", {}, {{10, 20, 800, 600}}});
    auto sample = cycle();
    ASSERT_TRUE(sample);
    EXPECT_EQ(desktop.scripted_front_window_calls(), 1u);
    EXPECT_EQ(sample->app, "Preview");
    EXPECT_EQ(dump_compact(to_json(*sample)),
              R"({"timestamp":"2025-03-04T09:16:12.532118+01:00","app":"Preview",)"
              R"("windowTitle":"Doc.pdf","windowId":null,"durationSeconds":15})");
    desktop.set_scripted_front_window(ScriptedFrontWindow{"Mirt", "Launcher", 9, {}});
    EXPECT_FALSE(cycle()) << "the script's answer is filtered like the probe's";
}

TEST_F(WindowCycleTest, HidingRulesApplyBeforeTheSampleExists) {
    auto private_title = [&](const char* title) {
        desktop.set_window_list(std::vector{WindowEntry{5, 0, {0, 0, 640, 480}, title, 4711}});
    };
    mirt::log::Capture logs;
    private_title("Bank — Mozilla Firefox Private Browsing");
    auto sample = cycle();
    ASSERT_TRUE(sample);
    EXPECT_EQ(dump_compact(to_json(*sample)),
              R"({"timestamp":"2025-03-04T09:16:12.532118+01:00","app":"TextEdit",)"
              R"("windowTitle":"","windowId":4711,"durationSeconds":15,)"
              R"("redacted":"private-browsing"})");

    // The application is known by its other names too (WM_CLASS instance, executable).
    private_title("Passwords.kdbx - KeePassXC");
    desktop.set_frontmost(platform::FrontApplication{5, "XLogo", {"keepassxc"}});
    EXPECT_EQ(cycle()->redacted, "password-managers");

    namespace privacy = mirt::recording::privacy;
    mirt::test::TempDir dir;
    options.privacy = std::make_shared<privacy::Settings>(dir.path() / "privacy.json");
    ASSERT_TRUE(options.privacy->replace(mirt::support::Json::parse(
        R"({"rules": [{"name": "no logo", "app": "xlogo", "action": "skip"},
                      {"name": "editor", "app": "TextEdit", "action": "rename",
                       "renameTo": "Editor"}]})")));
    EXPECT_FALSE(cycle());
    desktop.set_frontmost(platform::FrontApplication{5, "TextEdit"});
    EXPECT_EQ(cycle()->app, "Editor");
    // The log names the rule, never what the window showed.
    for (const auto& record : logs.records()) {
        EXPECT_EQ(record.message.find("kdbx"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("Bank"), std::string::npos) << record.message;
    }
}

TEST_F(WindowCycleTest, MarksSamplesTakenWhileTheUserIsAway) {
    mirt::test::ScopedEnv threshold("MIRT_IDLE_THRESHOLD_SECS", "60");
    struct Case {
        double key;
        double pointer;
        bool idle;
    } cases[] = {{59, 600, false}, {600, 59, false}, {60, 60, true}, {600, 600, true}};
    for (const auto& c : cases) {
        desktop.set_seconds_since(platform::InputEvent::key_down, c.key);
        for (auto type :
             {platform::InputEvent::mouse_moved, platform::InputEvent::left_mouse_down,
              platform::InputEvent::right_mouse_down, platform::InputEvent::scroll_wheel}) {
            desktop.set_seconds_since(type, c.pointer);
        }
        auto sample = cycle();
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->idle, c.idle) << c.key << " " << c.pointer;
        EXPECT_EQ(to_json(*sample).contains("idle"), c.idle);
    }
    // The page's threshold holds for the run in place of the environment's.
    options.idle_threshold = std::make_shared<mirt::recording::activity_policy::IdleThreshold>();
    EXPECT_EQ(options.idle_threshold->set(600.6), 601u);
    EXPECT_FALSE(cycle()->idle);
}

TEST(WindowPeriod, IsFifteenSecondsUnlessADevelopmentBuildIsToldASaneOne) {
    using namespace std::chrono_literals;
    struct Case {
        std::optional<std::string> setting;
        std::chrono::milliseconds period;
    } cases[] = {
        {std::nullopt, 15s}, {"500", mirt::config::DEV_BUILD ? 500ms : 15s},
        {"5", 15s},          {"60001", 15s},
        {"", 15s},           {"500ms", 15s},
    };
    for (const auto& c : cases) {
        mirt::test::ScopedEnv env("MIRT_WINDOW_PERIOD_MS", c.setting);
        EXPECT_EQ(mirt::recording::recorder::window_period(), c.period)
            << c.setting.value_or("unset");
    }
}

TEST(IngestBody, WritesOnlyThePresentMembersWindowFirst) {
    mirt::recording::bucket::ActivityBucket bucket{
        "2025-03-04T09:15:00+01:00", 60, 60, 12, 40, 5120.0, 0.6213333333333333, 0.0};
    recorder::WindowSample window{"t", "A", "", std::nullopt, 15};
    EXPECT_EQ(dump_compact(to_json(recorder::IngestBody{std::nullopt, bucket})),
              R"({"bucket":{"bucketStart":"2025-03-04T09:15:00+01:00","trackedSeconds":60,)"
              R"("activeSeconds":60,"keyboardCount":12,"mouseCount":40,)"
              R"("mouseTotalDistance":5120.0,"activityRate":0.6213333333333333,)"
              R"("botRiskScore":0.0}})");
    auto both = dump_compact(to_json(recorder::IngestBody{window, bucket}));
    EXPECT_TRUE(both.starts_with(R"({"window":{"timestamp":"t")")) << both;
    EXPECT_EQ(dump_compact(to_json(recorder::IngestBody{})), "{}");
    EXPECT_EQ(recorder::ingest_url(), "http://127.0.0.1:47340/api/ingest");
}

}  // namespace
