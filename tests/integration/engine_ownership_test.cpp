// The engine's token goes to our engine alone: an engine that closes its listener but keeps
// running leaves the port free, and a listener of another account that binds it then receives
// no post, although the engine still counts as serving.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "mirt/engine_server.hpp"
#include "mirt/recording/recorder.hpp"
#include "mirt/startup.hpp"
#include "support/boot_fixture.hpp"
#include "support/eventually.hpp"
#include "support/http.hpp"
#include "support/log.hpp"
#include "support/test_env.hpp"
#include "support/test_process.hpp"

namespace {

using namespace std::chrono_literals;
using mirt::test::eventually;

// Loaded into the real engine: SIGUSR2 closes its listening sockets, and it goes on running.
constexpr const char* CLOSE_ON_SIGNAL = R"(
const net = require('net');
const servers = [];
const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) { servers.push(this); return listen.apply(this, args); };
process.on('SIGUSR2', () => servers.forEach((s) => s.close()));
)";

// Another account's listener on the engine port: counts what it is sent and the tokens in it.
constexpr const char* OTHER_ACCOUNT = R"(
const seen = { requests: 0, tokens: 0 };
require('http').createServer((req, res) => {
  if (req.url === '/seen') return res.end(JSON.stringify(seen));
  seen.requests++;
  if (req.headers.authorization) seen.tokens++;
  res.end('{}');
}).listen(47340, '127.0.0.1', () => console.log('listening'));
)";

std::string seen_by_other_account() {
    mirt::http::ClientOptions options;
    options.request_timeout = 2s;
    options.use_proxy = false;
    auto reply = mirt::http::Client::create(options)->get("http://127.0.0.1:47340/seen");
    return reply ? reply->body : reply.error().text;
}

bool port_open() {
    mirt::http::ClientOptions options;
    options.request_timeout = 500ms;
    options.use_proxy = false;
    return mirt::http::Client::create(options)
        ->get("http://127.0.0.1:47340/api/health")
        .has_value();
}

class EngineOwnership : public mirt::test::BootFixture {
  protected:
    pid_t engine_pid() {
        auto slot = fx.app.server->SERVER.lock();
        return slot->handle ? slot->handle->child.pid() : -1;
    }
};

TEST_F(EngineOwnership, NoPostReachesAListenerOfAnotherAccountOnThePortOurEngineLeft) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as the user nobody";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    mirt::test::TempDir hooks;
    mirt::test::write_text(hooks / "close-on-signal.js", CLOSE_ON_SIGNAL);
    mirt::test::ScopedEnv preload("NODE_OPTIONS",
                                  "--require " + (hooks / "close-on-signal.js").string());
    seed("1.4.0");
    open_window();
    boot_and_wait();
    ASSERT_EQ(mirt::startup::launcher_status(fx.app).phase, mirt::startup::Phase::ready);
    ASSERT_TRUE(fx.app.server->engine_serving());

    ASSERT_EQ(::kill(engine_pid(), SIGUSR2), 0);
    ASSERT_TRUE(eventually([] { return !port_open(); }));
    mirt::test::Child other({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                             "env", "-u", "NODE_OPTIONS", "node", "-e", OTHER_ACCOUNT});
    ASSERT_EQ(other.read_line(10s), "listening");
    // Our engine still runs: as far as the gate knows, it serves.
    EXPECT_GT(engine_pid(), 0);
    EXPECT_TRUE(fx.app.server->engine_serving());

    mirt::log::Capture logs;
    namespace recorder = mirt::recording::recorder;
    recorder::post_buckets_to(fx.app.server, recorder::ingest_url(),
                              [this] { return fx.app.server->engine_serving(); })({});
    recorder::post(*fx.app.server, {recorder::WindowSample{"2025-03-04T09:16:12+01:00", "Editor",
                                                           "Doc", std::nullopt, 15},
                                    std::nullopt});
    EXPECT_EQ(seen_by_other_account(), R"({"requests":0,"tokens":0})");
    EXPECT_EQ(logs.count(spdlog::level::warn,
                         "port 47340 is not our engine's: nothing was sent "
                         "to it (another process holds it)"),
              2u);
}

}  // namespace
