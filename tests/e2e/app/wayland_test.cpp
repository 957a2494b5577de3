// The whole application in a Wayland session (a headless sway): its window is a native Wayland
// window, the page says which readings the session withholds, and recording posts the window in
// front, as the compositor tells it, to the engine, with active time but no input counts.

#include "e2e/app/mirt_fixture.hpp"
#include "e2e/app/sni_client.hpp"
#include "e2e/sway_harness.hpp"
#include "mirt/config.hpp"

namespace mirt::e2e {
namespace {

constexpr const char* FRONT = "mirt-e2e-wayland-front";
constexpr const char* INPUT_REASON =
    "Keyboard and mouse activity can't be read in a Wayland session.";

class WaylandAppTest : public MirtTest {
  protected:
    void SetUp() override {
        if (!test::sway_available()) GTEST_SKIP() << "sway, wtype or foot is not installed";
        MirtTest::SetUp();
        auto started = test::SwaySession::start();
        ASSERT_TRUE(started) << started.error();
        sway = std::move(*started);
        // Only the Wayland display: GDK then has no X11 to fall back to.
        extra_env = {{"WAYLAND_DISPLAY", sway->socket_path()},
                     {"XDG_CURRENT_DESKTOP", "sway"},
                     {"DISPLAY", std::nullopt}};
    }
    void TearDown() override {
        MirtTest::TearDown();
        sway.reset();
    }

    std::string text_of(const std::string& id) {
        auto text = web->execute(
            "const n = document.getElementById(arguments[0]);"
            "return n && !n.hidden ? n.textContent : '';",
            Json::array({id}));
        return text ? text->get<std::string>() : "";
    }

    std::unique_ptr<test::SwaySession> sway;
};

TEST_F(WaylandAppTest, NativeWindowHonestAnswersAndWindowRecords) {
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    EXPECT_NE(log_text("mirt").find("desktop session: wayland (wlroots)"), std::string::npos)
        << log_text("mirt");

    // Hidden at start; a second launch shows it as a Wayland window of the compositor's own.
    EXPECT_FALSE(sway->has_window(config::IDENTIFIER));
    ASSERT_EQ(launch_again(), 0);
    ASSERT_TRUE(eventually([&] { return sway->focused_app_id() == config::IDENTIFIER; }))
        << sway->run({"swaymsg", "-t", "get_tree"})->output;

    EXPECT_EQ(invoke("get_session_capabilities"), Json({{"value",
                                                         {{"session", "wayland"},
                                                          {"frontWindow", true},
                                                          {"idle", true},
                                                          {"inputCounts", false},
                                                          {"reason", INPUT_REASON},
                                                          {"gnomeExtension", nullptr}}}}));
    EXPECT_EQ(invoke("get_permission_status"),
              Json({{"value", {{"accessibility", true}, {"screenRecording", false}}}}));
    EXPECT_TRUE(eventually([&] { return text_of("session-reason") == INPUT_REASON; }));

    // A Wayland session has no XEmbed: the tray is the item the session's watcher holds.
    auto host = SniHost::connect(bus->address());
    ASSERT_TRUE(host) << host.error();
    EXPECT_TRUE(eventually([&] {
        auto items = (*host)->registered_items();
        return items && items->size() == 1 &&
               items->front().starts_with("org.kde.StatusNotifierItem-" +
                                          std::to_string(app.pid()) + "-1");
    })) << log_text("mirt");

    // Recording on, another window in front, typing in it: the window is recorded by its app
    // id and title, the buckets carry active time and no counts. Mirt's own window, in front
    // for the first cycle, is never recorded.
    ASSERT_TRUE(web->execute("document.getElementById('tracking').click();"));
    ASSERT_TRUE(eventually([&] { return text_of("tracking-state") == "On"; }));
    EXPECT_TRUE(eventually(
        [&] {
            return log_text("mirt").find("the product's own window is in front; not recorded") !=
                   std::string::npos;
        },
        30s))
        << log_text("mirt");
    auto front = sway->open_window(FRONT, "Wayland front");
    ASSERT_TRUE(front) << front.error();
    ASSERT_TRUE(sway->focus(FRONT));
    bool recorded = eventually(
        [&] {
            sway->run({"wtype", "typing"});
            Json now = activity();
            if (!now.is_object()) return false;
            bool window = std::ranges::any_of(now["windows"], [](const Json& w) {
                return w["app"] == FRONT && w["windowTitle"] == "Wayland front";
            });
            return window && now["totals"]["trackedSeconds"].get<double>() > 0;
        },
        45s);
    Json last = activity();
    EXPECT_TRUE(recorded) << last.dump();
    EXPECT_EQ(last["totals"]["keyboardCount"], 0) << last.dump();
    EXPECT_EQ(last["totals"]["mouseCount"], 0) << last.dump();
    EXPECT_FALSE(std::ranges::any_of(last["windows"], [](const Json& w) {
        return w["app"] == config::IDENTIFIER;
    })) << last.dump();
    front->stop();
    EXPECT_EQ(log_text("mirt").find("CRITICAL"), std::string::npos) << log_text("mirt");
}

// A built-in hiding rule knows a password manager by its Wayland app id alone: nothing in this
// title gives it away, and it never reaches the engine's day file.
TEST_F(WaylandAppTest, ADefaultRuleHidesATitleByTheWaylandAppId) {
    constexpr const char* VAULT = "org.keepassxc.KeePassXC";
    constexpr const char* SECRET = "household-accounts.kdbx";
    extra_env.emplace_back("MIRT_WINDOW_PERIOD_MS", "500");
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    ASSERT_TRUE(web->execute("document.getElementById('tracking').click();"));
    auto vault = sway->open_window(VAULT, SECRET);
    ASSERT_TRUE(vault) << vault.error();
    ASSERT_TRUE(sway->focus(VAULT));
    EXPECT_TRUE(eventually(
        [&] {
            Json now = activity();
            return now.is_object() && std::ranges::any_of(now["windows"], [&](const Json& w) {
                       return w["app"] == VAULT && w["windowTitle"] == "" &&
                              w.value("redacted", "") == "password-managers";
                   });
        },
        30s))
        << activity().dump();
    std::string raw;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*home / "data")) {
        if (entry.path().extension() == ".jsonl") raw += test::read_text(entry.path());
    }
    EXPECT_NE(raw.find(VAULT), std::string::npos) << raw;
    EXPECT_EQ(raw.find(SECRET), std::string::npos) << raw;
    EXPECT_EQ(log_text("mirt").find(SECRET), std::string::npos);
    vault->stop();
}

}  // namespace
}  // namespace mirt::e2e
