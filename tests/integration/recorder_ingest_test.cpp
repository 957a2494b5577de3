// The recorder's posts against real HTTP servers on loopback: a small status server for the
// replies the engine may give, and the sample engine on the engine port.

#include <gtest/gtest.h>

#include <chrono>

#include "mirt/native/input/sampling/activity_sampler.hpp"
#include "mirt/native/recorder.hpp"
#include "support/http.hpp"
#include "support/log.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "support/test_process.hpp"
#include "support/local_zone.hpp"
#include "support/test_env.hpp"

namespace {

using namespace std::chrono;
namespace recorder = mirt::native::recorder;
namespace sampling = mirt::native::input::sampling;
using mirt::support::Json;
using spdlog::level::debug;
using spdlog::level::warn;

// Answers POST /status/<code> with that code and remembers the last request for GET /last.
constexpr const char* STATUS_SERVER = R"(
const http = require('http');
let last = null;
const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    if (req.method === 'GET' && req.url === '/last') return res.end(JSON.stringify(last));
    last = { method: req.method, url: req.url, type: req.headers['content-type'], body };
    const m = /^\/status\/(\d+)$/.exec(req.url);
    res.statusCode = m ? Number(m[1]) : 404;
    res.end('{"error":"x"}');
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)";

recorder::IngestBody window_body(std::string app) {
    return {recorder::WindowSample{"2025-03-04T09:16:12.532118+01:00", std::move(app), "Doc",
                                   std::nullopt, 15},
            std::nullopt};
}

Json get_json(const std::string& url) {
    mirt::http::ClientOptions options;
    options.request_timeout = 5s;
    options.use_proxy = false;
    auto client = mirt::http::Client::create(options);
    auto response = client->get(url);
    if (!response) throw std::runtime_error(response.error().text);
    return Json::parse(response->body);
}

class StatusServerTest : public ::testing::Test {
  protected:
    StatusServerTest() {
        mirt::test::write_text(dir / "server.js", STATUS_SERVER);
        server.emplace(std::vector<std::string>{"node", (dir / "server.js").string()});
        base = "http://127.0.0.1:" + server->read_line(10s);
    }
    mirt::test::TempDir dir;
    std::optional<mirt::test::Child> server;
    std::string base;
    mirt::log::Capture capture;
};

TEST_F(StatusServerTest, PostsCompactJsonAndStaysSilentOnSuccessAndConflict) {
    // Posts go straight to the engine, never through a proxy named in the environment.
    mirt::test::ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
    for (int status : {200, 201, 204, 299, 409}) {
        recorder::post(window_body("TextEdit"), base + "/status/" + std::to_string(status));
    }
    auto last = get_json(base + "/last");
    EXPECT_EQ(last["method"], "POST");
    EXPECT_EQ(last["type"], "application/json");
    EXPECT_EQ(last["body"],
              R"({"window":{"timestamp":"2025-03-04T09:16:12.532118+01:00","app":"TextEdit",)"
              R"("windowTitle":"Doc","windowId":null,"durationSeconds":15}})");
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(StatusServerTest, WarnsOncePerPostForOtherStatuses) {
    struct Case {
        int status;
        const char* text;
    } cases[] = {{503, "recorder: ingest returned 503 Service Unavailable"},
                 {500, "recorder: ingest returned 500 Internal Server Error"},
                 {404, "recorder: ingest returned 404 Not Found"},
                 {302, "recorder: ingest returned 302 Found"},
                 {599, "recorder: ingest returned 599 <unknown status code>"}};
    for (const auto& c : cases) {
        capture.clear();
        recorder::post(window_body("A"), base + "/status/" + std::to_string(c.status));
        EXPECT_EQ(capture.count(warn, c.text), 1u) << c.status;
        EXPECT_EQ(capture.records().size(), 1u) << c.status;
        EXPECT_EQ(capture.records()[0].target, mirt::log::RECORDER);
    }
}

TEST_F(StatusServerTest, AnEngineThatIsDownIsOnlyADebugRecordPerAttempt) {
    server->stop();
    for (int attempt = 0; attempt < 2; ++attempt) {
        recorder::post(window_body("A"), base + "/status/200");
    }
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        EXPECT_EQ(r.level, debug);
        EXPECT_TRUE(r.message.starts_with("recorder: ingest unreachable (")) << r.message;
        EXPECT_TRUE(r.message.ends_with(")")) << r.message;
    }
}

// The sample engine on the engine port, with a private data directory.
class EngineTest : public ::testing::Test {
  protected:
    EngineTest() {
        engine.emplace(std::vector<std::string>{
            "env", "HOSTNAME=127.0.0.1", "PORT=47340", "MIRT_HOME=" + home.path().string(), "node",
            std::string(MIRT_SOURCE_DIR) + "/engine/server.js"});
        EXPECT_EQ(engine->read_line(10s), "listening on http://127.0.0.1:47340");
    }
    Json activity(const std::string& day) {
        return get_json("http://127.0.0.1:47340/api/activity?day=" + day)["data"];
    }

    mirt::test::LocalZone zone{"Europe/Berlin"};
    mirt::test::TempDir home;
    std::optional<mirt::test::Child> engine;
    mirt::log::Capture capture;
};

TEST_F(EngineTest, WindowSamplesReachTheEngineExceptTheProductsOwn) {
    platform::fake::FakeDesktop desktop;
    desktop.set_accessibility_trusted(true);
    std::atomic<bool> tracking{true};
    recorder::Options options;
    options.now = [] { return sys_days(2025y / March / 4) + 8h + 30min; };
    options.run_script = [](std::string_view) { return std::string(); };
    for (const char* name : {"MIRT", " mirt ", "Mirtle"}) {
        desktop.set_frontmost(platform::FrontApplication{9, name});
        if (auto sample = recorder::window_cycle(desktop, tracking, options)) {
            recorder::post({*sample, std::nullopt});
        }
    }
    auto windows = activity("2025-03-04")["windows"];
    ASSERT_EQ(windows.size(), 1u) << windows.dump();
    EXPECT_EQ(windows[0]["app"], "Mirtle");
    EXPECT_EQ(windows[0]["timestamp"], "2025-03-04T09:30:00+01:00");
    EXPECT_TRUE(windows[0]["windowId"].is_null());
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(EngineTest, SamplerBucketsArePostedAsTheyAreEmitted) {
    platform::fake::FakeDesktop desktop;
    desktop.set_frontmost(platform::FrontApplication{9, "Editor"});
    desktop.set_all_seconds_since(30.0);
    auto tracking = std::make_shared<std::atomic<bool>>(true);
    mirt::support::WallTime wall = sys_days(2025y / March / 4) + 9h + 3min;
    steady_clock::time_point mono{};
    sampling::SamplerClock clock{[&] { return wall; }, [&] { return mono; },
                                 [&](milliseconds d) {
                                     wall += d;
                                     mono += d;
                                 }};
    sampling::Sampler sampler(desktop, tracking, recorder::post_buckets_to(recorder::ingest_url()),
                              clock);
    for (int i = 0; i < 130; ++i) sampler.tick();  // 10:03:00 .. 10:05:10

    auto buckets = activity("2025-03-04")["buckets"];
    ASSERT_EQ(buckets.size(), 2u) << buckets.dump();
    EXPECT_EQ(buckets[0]["bucketStart"], "2025-03-04T10:00:00+01:00");
    EXPECT_EQ(buckets[0]["trackedSeconds"], 119);
    EXPECT_EQ(buckets[1]["bucketStart"], "2025-03-04T10:05:00+01:00");
    EXPECT_EQ(buckets[1]["trackedSeconds"], 10);
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
