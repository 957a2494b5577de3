#include "mirt/commands.hpp"

#include <gtest/gtest.h>

#include "mirt/assembly.hpp"
#include "mirt/recording/activity_policy.hpp"
#include "mirt/recording/recorder.hpp"
#include "mirt/startup.hpp"
#include "mirt/system/permissions.hpp"
#include "support/fake_app.hpp"
#include "support/json.hpp"

namespace {

using mirt::support::dump_compact;
using platform::Dispatch;
using platform::Json;

constexpr const char* LAUNCHER = "mirt://localhost";
constexpr const char* ENGINE = "http://127.0.0.1:47340";

// The application's IPC handler on a fake shell, called as pages call it.
class Commands : public ::testing::Test {
  protected:
    void SetUp() override {
        reset();
        fx.shell.set_ipc_handler([this](const platform::Caller& caller, const std::string& command,
                                        const Json& args, const platform::Reply& reply) {
            return mirt::handle_ipc(fx.app, caller, command, args, reply);
        });
    }
    void TearDown() override { reset(); }
    static void reset() { mirt::startup::wait_for_boot_threads(); }
    std::expected<Json, std::string> call(std::string_view command,
                                          const Json& args = Json::object(),
                                          std::string_view origin = LAUNCHER) {
        return fx.shell.invoke(origin, command, args).reply;
    }

    mirt::test::FakeApp fx;
};

TEST_F(Commands, ReplyWithTheirJson) {
    struct Case {
        std::string command;
        Json args;
        std::string reply;
    } cases[] = {
        {"get_permission_status", Json::object(),
         R"({"accessibility":false,"screenRecording":false})"},
        {"request_accessibility_permission", Json::object(), "false"},
        {"request_screen_recording_permission", Json::object(), "null"},
        {"get_screen_analysis_enabled", Json::object(), "false"},
        {"set_screen_analysis_enabled", Json{{"enabled", false}}, "null"},
        {"get_tracking_status", Json::object(), "false"},
        {"set_tracking_status", Json{{"enabled", false}}, "false"},
        {"pending_update", Json::object(), "null"},
        {"launcher_status", Json::object(),
         R"({"seq":0,"phase":"checking","message":"","progress":null,"detail":null,"reason":null})"},
        {"open_accessibility_settings", Json::object(), "null"},
        {"open_screen_recording_settings", Json{{"ignored", 1}}, "null"},
        {"get_session_capabilities", Json::object(),
         R"({"session":"none","frontWindow":false,"idle":false,"inputCounts":false,)"
         R"("reason":null,"gnomeExtension":null})"},
        {"get_update_channel", Json::object(),
         R"({"channel":"stable","channels":["stable","beta"]})"},
        {"set_update_channel", Json{{"channel", "beta"}}, "null"},
        {"get_update_channel", Json::object(),
         R"({"channel":"beta","channels":["stable","beta"]})"},
        {"enable_gnome_extension", Json::object(), "null"},
    };
    for (const auto& c : cases) {
        auto reply = call(c.command, c.args);
        ASSERT_TRUE(reply) << c.command << ": " << reply.error();
        EXPECT_EQ(dump_compact(*reply), c.reply) << c.command;
    }
    auto ota = call("ota_status").value();
    ASSERT_TRUE(ota.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : ota.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"activePath", "activeVersion", "manifestUrl",
                                        "pendingVersion", "reason", "updatesStale", "channel"}));
    EXPECT_TRUE(call("get_active_window").value().contains("app"));
    EXPECT_EQ(fx.shell.extra_replies(), 0u);
}

TEST_F(Commands, PassOnTheOwningModulesFailureTexts) {
    EXPECT_EQ(call("set_tracking_status", Json{{"enabled", true}}).error(),
              "Accessibility access is required before recording can start");
    EXPECT_EQ(call("get_tracking_status").value(), false);
    fx.desktop.set_accessibility_trusted(true);
    EXPECT_EQ(call("set_tracking_status", Json{{"enabled", true}}).value(), true);
    EXPECT_TRUE(fx.app.recording_switch->recording()->load());

    fx.desktop.set_default_open_result(false);
    EXPECT_EQ(call("open_accessibility_settings").error(),
              "Could not open the Privacy & Security settings pane");
    EXPECT_EQ(call("open_screen_recording_settings").error(),
              "Could not open the Privacy & Security settings pane");
    EXPECT_EQ(call("set_update_channel", Json{{"channel", "nightly"}}).error(),
              "unknown update channel \"nightly\"; this install allows: stable, beta");
}

TEST_F(Commands, RejectBadArgumentsWithoutRunningTheBody) {
    fx.desktop.set_accessibility_trusted(true);
    struct Case {
        std::string command;
        Json args;
        std::string error;
    } cases[] = {
        {"set_tracking_status", Json::object(),
         "invalid args `enabled` for command `set_tracking_status`: missing required key "
         "`enabled`"},
        {"set_tracking_status", Json{{"enabled", "true"}},
         "invalid args `enabled` for command `set_tracking_status`: invalid type: string, expected "
         "a boolean"},
        {"set_tracking_status", Json{{"enabled", 1}},
         "invalid args `enabled` for command `set_tracking_status`: invalid type: number, expected "
         "a boolean"},
        {"set_screen_analysis_enabled", Json{{"enabled", nullptr}},
         "invalid args `enabled` for command `set_screen_analysis_enabled`: invalid type: null, "
         "expected a boolean"},
        {"set_screen_analysis_enabled", Json::array({true}),
         "invalid args `enabled` for command `set_screen_analysis_enabled`: expected an object, "
         "found array"},
        {"set_update_channel", Json{{"channel", 1}},
         "invalid args `channel` for command `set_update_channel`: invalid type: number, expected "
         "a string"},
        {"set_update_channel", Json::object(),
         "invalid args `channel` for command `set_update_channel`: missing required key "
         "`channel`"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error(), c.error);
    EXPECT_FALSE(fx.app.recording_switch->recording()->load());
    EXPECT_FALSE(mirt::recording::recorder::get_screen_analysis_enabled(*fx.app.screen_analysis));
}

TEST_F(Commands, LeaveUnknownNamesToTheBridgeAndRefuseForeignOrigins) {
    auto unknown = fx.shell.invoke(LAUNCHER, "format_disk");
    EXPECT_EQ(unknown.dispatch, Dispatch::not_handled);
    EXPECT_EQ(unknown.reply.error(), "command format_disk not found");
    // The shell's own granted commands are left to the shell; the others are refused.
    EXPECT_EQ(fx.shell.invoke(ENGINE, "event:listen").dispatch, Dispatch::not_handled);
    EXPECT_EQ(fx.shell.invoke(LAUNCHER, "window:start_dragging").dispatch, Dispatch::not_handled);
    EXPECT_EQ(call("window:set_size", Json::object(), ENGINE).error(),
              "command window:set_size not allowed on origin http://127.0.0.1:47340");

    EXPECT_EQ(call("launcher_status", Json::object(), ENGINE).value()["seq"], 0);
    EXPECT_TRUE(call("get_permission_status", Json::object(), ENGINE));
    for (std::string command :
         {"launcher_status", "launcher_retry", "event:listen", "format_disk"}) {
        auto refused = fx.shell.invoke("https://evil.example", command);
        EXPECT_EQ(refused.dispatch, Dispatch::handled);
        EXPECT_EQ(refused.reply.error(),
                  "command " + command + " not allowed on origin https://evil.example");
    }
    fx.desktop.set_accessibility_trusted(true);
    EXPECT_FALSE(call("set_tracking_status", Json{{"enabled", true}}, "http://localhost:47340"));
    EXPECT_FALSE(fx.app.recording_switch->recording()->load());
}

TEST_F(Commands, PauseAndResumeRecordingAndSetTheIdleThreshold) {
    EXPECT_EQ(call("pause_tracking", Json{{"minutes", 15}}).error(),
              "Recording is off: there is nothing to pause");
    fx.desktop.set_accessibility_trusted(true);
    ASSERT_TRUE(call("set_tracking_status", Json{{"enabled", true}}));
    auto paused = call("pause_tracking", Json{{"minutes", 15}});
    ASSERT_TRUE(paused) << paused.error();
    EXPECT_EQ((*paused)["paused"], true);
    EXPECT_TRUE((*paused)["pausedUntil"].is_string());
    EXPECT_FALSE(fx.app.recording_switch->recording()->load());
    // The switch keeps its meaning: still on, only paused.
    EXPECT_EQ(call("get_tracking_status").value(), true);
    EXPECT_EQ(call("pause_tracking", Json{{"minutes", nullptr}}).value()["pausedUntil"], nullptr);
    EXPECT_EQ(dump_compact(call("resume_tracking").value()),
              R"({"enabled":true,"paused":false,"pausedUntil":null})");
    EXPECT_EQ(call("get_tracking_state").value(), call("resume_tracking").value());
    EXPECT_TRUE(fx.app.recording_switch->recording()->load());

    struct Case {
        std::string command;
        Json args;
        std::string error;
    } cases[] = {
        {"pause_tracking", Json::object(),
         "invalid args `minutes` for command `pause_tracking`: missing required key `minutes`"},
        {"pause_tracking", Json{{"minutes", "15"}},
         "invalid args `minutes` for command `pause_tracking`: invalid type: string, expected a "
         "number"},
        {"pause_tracking", Json{{"minutes", 0}},
         "invalid args `minutes` for command `pause_tracking`: expected a number of minutes "
         "above 0 and at most 10080, or null for until resumed"},
        {"pause_tracking", Json{{"minutes", 10081}},
         "invalid args `minutes` for command `pause_tracking`: expected a number of minutes "
         "above 0 and at most 10080, or null for until resumed"},
        {"set_idle_threshold", Json{{"seconds", nullptr}},
         "invalid args `seconds` for command `set_idle_threshold`: invalid type: null, expected "
         "a number"},
        {"set_idle_threshold", Json{{"seconds", -1}},
         "invalid args `seconds` for command `set_idle_threshold`: expected a number above 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error(), c.error);
    EXPECT_TRUE(fx.app.recording_switch->recording()->load());

    EXPECT_EQ(call("set_idle_threshold", Json{{"seconds", 2}}).value(), 5);
    EXPECT_EQ(call("set_idle_threshold", Json{{"seconds", 90.5}}).value(), 91);
    EXPECT_EQ(call("get_idle_threshold").value(), 91);
}

TEST_F(Commands, HideWhatTheRulesHideAndShowTheRulesAndWhatWasSent) {
    fx.desktop.set_frontmost(platform::FrontApplication{5, "XLogo", {"keepassxc"}});
    fx.desktop.set_window_list(std::vector{
        platform::WindowEntry{5, 0, {0, 0, 640, 480}, "Passwords.kdbx - KeePassXC", 4711}});
    EXPECT_EQ(dump_compact(call("get_active_window").value()),
              R"({"app":"XLogo","title":"","windowId":4711,"bounds":[0,0,640,480],)"
              R"("redacted":"password-managers"})");

    auto rules = call("get_privacy_rules").value();
    EXPECT_EQ(rules["problems"], Json::array());
    EXPECT_EQ(rules["defaults"].size(), 4u);
    auto set =
        call("set_privacy_rules", Json::parse(R"({"disabledDefaults": ["password-managers"]})"));
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(call("get_active_window").value()["title"], "Passwords.kdbx - KeePassXC");
    EXPECT_EQ(call("set_privacy_rules", Json::parse(R"({"rules": [{"name": "x"}]})")).error(),
              R"(privacy rules: rule "x": it needs "app" or "title")");

    fx.app.outbox->send(Json{{"window", {{"app", "A"}}}});
    auto recent = call("get_recent_records").value();
    EXPECT_TRUE(recent["records"].is_array());
    EXPECT_EQ(recent["firedToday"], Json::array());

    // Forgetting a range the engine deleted: a bad instant is refused, an open end is allowed.
    EXPECT_EQ(call("forget_recent_records", {{"from", "soon"}}).error(),
              "invalid args `from` for command `forget_recent_records`: invalid RFC 3339 time "
              "\"soon\"");
    EXPECT_EQ(call("forget_recent_records", {{"to", 5}}).error(),
              "invalid args `to` for command `forget_recent_records`: invalid type: number, "
              "expected an RFC 3339 time or null");
    EXPECT_EQ(call("forget_recent_records", Json::object()).value(), 1);  // everything
    fx.app.outbox->send(Json{{"window", {{"timestamp", "2025-03-04T09:00:00+01:00"}}}});
    EXPECT_EQ(call("forget_recent_records", {{"from", "2025-03-04T08:00:01Z"}}).value(), 0);
    EXPECT_EQ(
        call("forget_recent_records", {{"from", "2025-03-04T08:00:00Z"}, {"to", nullptr}}).value(),
        1);
}

TEST_F(Commands, RetryAndPendingUpdateStayOutOfARunningBoot) {
    fx.app.launcher->BOOTING.store(true);
    EXPECT_EQ(call("launcher_retry").value(), nullptr);
    EXPECT_EQ(call("apply_pending_update").error(), "Mirt is busy. Try again in a moment.");
    EXPECT_TRUE(fx.shell.events().empty());
    EXPECT_TRUE(fx.app.launcher->BOOTING.load());
    fx.app.launcher->BOOTING.store(false);

    // Nothing pending: the bundle store's text, and the switch is not left busy.
    EXPECT_EQ(call("apply_pending_update").error(), "No update is ready to refresh.");
    EXPECT_FALSE(fx.app.launcher->BOOTING.load());
}

}  // namespace
