// Activity recording from end to end on a real display: input made with xdotool on Xvfb under
// openbox, read by the X11 desktop, sampled into buckets and window samples by the sampler and
// the recorder, posted to the sample engine and read back from its activity endpoint.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/xvfb_harness.hpp"
#include "mirt/engine_server.hpp"
#include "mirt/recording/recorder.hpp"
#include "platform/linux/desktop/x11_desktop.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/test_env.hpp"
#include "support/test_process.hpp"

namespace {

using namespace std::chrono_literals;
using mirt::support::Json;
using mirt::test::eventually;

// The sample engine on a free port with a private data directory.
class Engine {
  public:
    Engine()
        : process_({"env", "HOSTNAME=127.0.0.1", "PORT=0", "MIRT_HOME=" + home_.path().string(),
                    "MIRT_ENGINE_TOKEN=" + mirt::engine_server::engine_token().value(), "node",
                    std::string(MIRT_SOURCE_DIR) + "/engine/server.js"}) {
        const std::string line = process_.read_line(20s);  // "listening on http://HOST:PORT"
        base_ = line.substr(line.find("http://"));
    }
    std::string ingest_url() const { return base_ + "/api/ingest"; }
    Json activity() const {
        mirt::http::ClientOptions options;
        options.request_timeout = 5s;
        options.headers.push_back(mirt::engine_server::engine_authorization().value());
        auto client = mirt::http::Client::create(options);
        if (!client) return Json();
        auto response = client->get(base_ + "/api/activity");
        if (!response || response->status != 200) return Json();
        return Json::parse(response->body)["data"];
    }

  private:
    mirt::test::TempDir home_;
    mirt::test::Child process_;
    std::string base_;
};

std::int64_t total(const Json& activity, const char* member) {
    if (!activity.is_object()) return -1;
    return activity["totals"][member].get<std::int64_t>();
}

bool has_window_of(const Json& activity, const std::string& app) {
    if (!activity.is_object()) return false;
    for (const auto& w : activity["windows"]) {
        if (w["app"] == app) return true;
    }
    return false;
}

TEST(ActivityEndToEnd, InputReachesTheEngineOnlyWhileRecordingIsOn) {
    if (!mirt::test::xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    auto session = mirt::test::XvfbSession::start();
    ASSERT_TRUE(session) << session.error();
    auto& x = **session;
    auto window = x.launch({"xlogo", "-name", "mirt-activity", "-geometry", "400x300+100+100"});
    ASSERT_TRUE(window) << window.error();
    std::string id;
    ASSERT_TRUE(eventually([&] {
        auto r = x.run({"xdotool", "search", "--onlyvisible", "--classname", "mirt-activity"});
        id = r && r->status == 0 ? r->output.substr(0, r->output.find('\n')) : "";
        return !id.empty();
    }));
    ASSERT_EQ(x.run({"xdotool", "windowactivate", "--sync", id})->status, 0);
    ASSERT_EQ(x.run({"xdotool", "mousemove", "--sync", "300", "250"})->status, 0);

    Engine engine;
    // The recorder's threads run to the end of the process, so the desktop they read must too.
    auto* desktop = new platform::x11::X11Desktop(
        {.display = x.display(),
         .lock = {.session_bus = std::nullopt, .system_bus = std::nullopt}});
    ASSERT_TRUE(desktop->wait_until_input_watched(5s));
    auto recording_on = std::make_shared<std::atomic<bool>>(false);
    // The engine is the test's, on a port of its own: every post may go to it.
    auto outbox = mirt::recording::recorder::make_outbox(
        mirt::engine_server::EngineServer::create(), engine.ingest_url(), nullptr);
    mirt::recording::recorder::start(*desktop, recording_on, outbox, {.period = 2s});

    auto type_and_move = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            x.run({"xdotool", "key", "a"});
            x.run({"xdotool", "mousemove_relative", "--", i % 2 ? "-15" : "15", "10"});
            std::this_thread::sleep_for(500ms);  // a key press is told apart after 0.35 s
        }
    };

    // Off: the open bucket is still posted every ~10 s, with nothing counted in it.
    type_and_move(4);
    ASSERT_TRUE(eventually([&] { return total(engine.activity(), "buckets") >= 1; }, 30s));
    Json off = engine.activity();
    EXPECT_EQ(total(off, "keyboardCount"), 0);
    EXPECT_EQ(total(off, "mouseCount"), 0);
    EXPECT_EQ(off["windows"].size(), 0u);

    // On: typing and moving are counted, and the window in front is recorded.
    recording_on->store(true);
    type_and_move(8);
    EXPECT_TRUE(eventually(
        [&] {
            Json on = engine.activity();
            return total(on, "keyboardCount") > 0 && total(on, "mouseCount") > 0 &&
                   has_window_of(on, "XLogo");
        },
        30s))
        << engine.activity().dump();

    // Off again: more input changes nothing once the last snapshot is in.
    recording_on->store(false);
    std::this_thread::sleep_for(12s);  // the snapshot taken before the switch has arrived
    Json before = engine.activity();
    type_and_move(6);
    std::this_thread::sleep_for(12s);  // at least one more snapshot of the open bucket
    Json after = engine.activity();
    EXPECT_EQ(total(after, "keyboardCount"), total(before, "keyboardCount"));
    EXPECT_EQ(total(after, "mouseCount"), total(before, "mouseCount"));
    EXPECT_EQ(after["windows"].size(), before["windows"].size());
}

}  // namespace
