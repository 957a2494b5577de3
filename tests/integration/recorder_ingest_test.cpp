// The recorder's posts against real HTTP servers on loopback: a small status server for the
// replies the engine may give, and the sample engine on the engine port.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "mirt/engine_server.hpp"
#include "mirt/recording/activity_sampler.hpp"
#include "mirt/recording/recorder.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/fake/fake_listeners.hpp"
#include "support/http.hpp"
#include "support/local_zone.hpp"
#include "support/log.hpp"
#include "support/test_env.hpp"
#include "support/test_process.hpp"

namespace {

using namespace std::chrono;
namespace recorder = mirt::recording::recorder;
namespace recording = mirt::recording;
using mirt::support::Json;
using spdlog::level::debug;
using spdlog::level::warn;

// Answers POST /status/<code> with that code and remembers the last request for GET /last.
// POST /slow/<code> sends the status, the headers and a first piece of the body, and never the
// rest.
constexpr const char* STATUS_SERVER = R"(
const http = require('http');
let last = null;
const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    if (req.method === 'GET' && req.url === '/last') return res.end(JSON.stringify(last));
    last = { method: req.method, url: req.url, type: req.headers['content-type'],
             authorization: req.headers.authorization ?? null, body };
    const m = /^\/(status|slow)\/(\d+)$/.exec(req.url);
    res.statusCode = m ? Number(m[2]) : 404;
    if (m && m[1] === 'slow') return res.write('{"stored":');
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
    options.headers.push_back(mirt::engine_server::engine_authorization().value());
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
    std::shared_ptr<mirt::engine_server::EngineServer> supervisor =
        mirt::engine_server::EngineServer::create();
};

TEST_F(StatusServerTest, PostsCompactJsonAndStaysSilentOnSuccessAndConflict) {
    // Posts go straight to the engine, never through a proxy named in the environment.
    mirt::test::ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
    for (int status : {200, 201, 204, 299, 409}) {
        recorder::post(*supervisor, window_body("TextEdit"),
                       base + "/status/" + std::to_string(status));
    }
    auto last = get_json(base + "/last");
    EXPECT_EQ(last["method"], "POST");
    EXPECT_EQ(last["type"], "application/json");
    EXPECT_EQ(last["authorization"], "Bearer " + mirt::engine_server::engine_token().value());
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
        recorder::post(*supervisor, window_body("A"), base + "/status/" + std::to_string(c.status));
        EXPECT_EQ(capture.count(warn, c.text), 1u) << c.status;
        EXPECT_EQ(capture.records().size(), 1u) << c.status;
        EXPECT_EQ(capture.records()[0].target, mirt::log::RECORDER);
    }
}

TEST_F(StatusServerTest, StopsOnceTheStatusAndHeadersAreIn) {
    struct Case {
        int status;
        std::size_t warnings;
    } cases[] = {{201, 0}, {503, 1}};
    for (const auto& c : cases) {
        capture.clear();
        // Reading the body would wait for the post's time-out and log it as unreachable.
        recorder::post(*supervisor, window_body("A"), base + "/slow/" + std::to_string(c.status));
        EXPECT_EQ(capture.records().size(), c.warnings) << c.status;
        EXPECT_EQ(capture.count(warn, "recorder: ingest returned 503 Service Unavailable"),
                  c.warnings)
            << c.status;
    }
}

TEST_F(StatusServerTest, AnEngineThatIsDownIsOnlyADebugRecordPerAttempt) {
    server->stop();
    for (int attempt = 0; attempt < 2; ++attempt) {
        recorder::post(*supervisor, window_body("A"), base + "/status/200");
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
    EngineTest() { start_engine(); }
    void start_engine() {
        engine.emplace(std::vector<std::string>{
            "env", "HOSTNAME=127.0.0.1", "PORT=47340", "MIRT_HOME=" + home.path().string(),
            "MIRT_ENGINE_TOKEN=" + mirt::engine_server::engine_token().value(), "node",
            std::string(MIRT_SOURCE_DIR) + "/engine/server.js"});
        EXPECT_EQ(engine->read_line(10s), "listening on http://127.0.0.1:47340");
    }
    Json activity(const std::string& day) {
        return get_json("http://127.0.0.1:47340/api/activity?day=" + day)["data"];
    }
    // Ticks a sampler that posts to the engine, at 1 s a tick on a hand-driven clock that
    // starts at 10:00 local; made on first use, so a test may move `wall` before.
    void sampler_ticks(int n) {
        if (!sampler) {
            desktop.set_frontmost(platform::FrontApplication{9, "Editor"});
            desktop.set_all_seconds_since(30.0);
            recording::SamplerClock clock{[this] { return wall; }, [this] { return mono; },
                                          [this](milliseconds d) {
                                              wall += d;
                                              mono += d;
                                          }};
            sampler.emplace(desktop, recording_on,
                            recorder::post_buckets_to(supervisor, recorder::ingest_url()), clock);
        }
        for (int i = 0; i < n; ++i) sampler->tick();
    }

    mirt::test::LocalZone zone{"Europe/Berlin"};
    mirt::test::TempDir home;
    platform::fake::FakeListenerOwnership ours;
    // This engine is the test's child, not one the bridge started: it counts as ours.
    std::shared_ptr<mirt::engine_server::EngineServer> supervisor =
        mirt::engine_server::EngineServer::create({.ownership = &ours});
    std::optional<mirt::test::Child> engine;
    mirt::log::Capture capture;
    platform::fake::FakeDesktop desktop;
    std::shared_ptr<std::atomic<bool>> recording_on = std::make_shared<std::atomic<bool>>(true);
    mirt::support::WallTime wall = sys_days(2025y / March / 4) + 9h;
    steady_clock::time_point mono{};
    std::optional<recording::Sampler> sampler;
};

TEST_F(EngineTest, WindowSamplesReachTheEngineExceptTheProductsOwn) {
    desktop.set_accessibility_trusted(true);
    recorder::Options options;
    options.now = [] { return sys_days(2025y / March / 4) + 8h + 30min; };
    for (const char* name : {"MIRT", " mirt ", "Mirtle"}) {
        desktop.set_frontmost(platform::FrontApplication{9, name});
        if (auto sample = recorder::window_cycle(desktop, *recording_on, options)) {
            recorder::post(*supervisor, {*sample, std::nullopt});
        }
    }
    auto windows = activity("2025-03-04")["windows"];
    ASSERT_EQ(windows.size(), 1u) << windows.dump();
    EXPECT_EQ(windows[0]["app"], "Mirtle");
    EXPECT_EQ(windows[0]["timestamp"], "2025-03-04T09:30:00+01:00");
    EXPECT_TRUE(windows[0]["windowId"].is_null());
    // Each skipped cycle says so at debug level, and nothing else is logged.
    const std::string skipped = "recorder: the product's own window is in front; not recorded";
    EXPECT_EQ(capture.count(spdlog::level::debug, skipped), 2u);
    EXPECT_EQ(capture.records().size(), 2u);
}

TEST_F(EngineTest, WindowSamplesTakenWhileTheEngineIsDownReachItOnceItIsBack) {
    desktop.set_accessibility_trusted(true);
    mirt::support::WallTime now = sys_days(2025y / March / 4) + 8h;
    recorder::Options options;
    options.now = [&] { return now; };
    auto outbox = recorder::make_outbox(supervisor, recorder::ingest_url(), nullptr);
    std::vector<std::string> taken;
    // One recorder cycle with this application in front, 15 s after the last.
    auto cycle = [&](const std::string& app) {
        now += 15s;
        desktop.set_frontmost(platform::FrontApplication{9, app});
        outbox->flush();
        auto sample = recorder::window_cycle(desktop, *recording_on, options);
        ASSERT_TRUE(sample);
        taken.push_back(sample->timestamp);
        outbox->send(recorder::to_json(recorder::IngestBody{*sample, std::nullopt}));
    };

    cycle("Editor");
    ::kill(engine->pid(), SIGKILL);
    engine.reset();
    for (const char* app : {"Terminal", "Browser", "Mail"}) cycle(app);
    EXPECT_EQ(outbox->held(), 3u);
    start_engine();
    cycle("Editor");  // what was held goes first, in order

    EXPECT_EQ(outbox->held(), 0u);
    auto windows = activity("2025-03-04")["windows"];
    std::vector<std::string> stored;
    for (const auto& w : windows)
        stored.push_back(w["app"].get<std::string>() + " " + w["timestamp"].get<std::string>());
    std::vector<std::string> expected;
    const char* apps[] = {"Editor", "Terminal", "Browser", "Mail", "Editor"};
    for (std::size_t i = 0; i < taken.size(); ++i) expected.push_back(apps[i] + (" " + taken[i]));
    EXPECT_EQ(stored, expected) << windows.dump();
}

TEST_F(EngineTest, SamplerBucketsArePostedAsTheyAreEmitted) {
    wall += 3min;
    sampler_ticks(130);  // 10:03:00 .. 10:05:10

    auto buckets = activity("2025-03-04")["buckets"];
    ASSERT_EQ(buckets.size(), 2u) << buckets.dump();
    EXPECT_EQ(buckets[0]["bucketStart"], "2025-03-04T10:00:00+01:00");
    EXPECT_EQ(buckets[0]["trackedSeconds"], 119);
    EXPECT_EQ(buckets[1]["bucketStart"], "2025-03-04T10:05:00+01:00");
    EXPECT_EQ(buckets[1]["trackedSeconds"], 10);
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(EngineTest, WhatWasCountedBeforeAClockStepOrASuspendIsKept) {
    sampler_ticks(40);  // 10:00:40, 40 s counted
    wall += 2min;       // a suspend, or a step forward: the jump tick counts nothing
    sampler_ticks(25);  // 10:03:05, 24 s more
    wall -= 3min;       // a step back, into the same five minutes
    sampler_ticks(21);  // 10:00:26, 20 s more

    auto buckets = activity("2025-03-04")["buckets"];
    ASSERT_EQ(buckets.size(), 1u) << buckets.dump();
    EXPECT_EQ(buckets[0]["bucketStart"], "2025-03-04T10:00:00+01:00");
    EXPECT_EQ(buckets[0]["trackedSeconds"], 40 + 24 + 20);
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
