// Supervision of the real sample engine: a killed engine is noticed and restarted, one that keeps
// dying ends on the launcher's failure, a program that takes the port gets nothing, and a
// version that fails after a switch is rolled back and never downloaded again.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/probation.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/engine_server.hpp"
#include "mirt/recording/recorder.hpp"
#include "mirt/startup.hpp"
#include "mirt/startup/internal.hpp"
#include "platform/fake/fake_listeners.hpp"
#include "support/boot_fixture.hpp"
#include "support/eventually.hpp"
#include "support/http.hpp"
#include "support/log.hpp"
#include "support/test_process.hpp"
#include "support/unique_fd.hpp"

namespace {

using namespace std::chrono_literals;
using mirt::startup::Phase;
using mirt::test::eventually;

// A clock that jumps instead of sleeping; it records every wait it was asked for.
struct JumpingClock {
    std::mutex mutex;
    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::milliseconds> sleeps;

    mirt::startup::SupervisorClock clock() {
        return {[this] {
                    std::lock_guard lock(mutex);
                    return now;
                },
                [this](std::chrono::milliseconds d) {
                    std::lock_guard lock(mutex);
                    sleeps.push_back(d);
                    now += d;
                }};
    }
    void advance(std::chrono::steady_clock::duration d) {
        std::lock_guard lock(mutex);
        now += d;
    }
};

mirt::test::ZipBytes exiting_engine() {
    return mirt::test::make_engine_archive({{"server.js", "process.exit(3);\n"}});
}

// An engine that, the first time it runs in a data folder, exits 150 ms after its first health
// answer; afterwards it runs on.
mirt::test::ZipBytes engine_that_dies_once() {
    return mirt::test::make_engine_archive({{"server.js", R"(
const fs = require('fs');
const marker = require('path').join(process.env.MIRT_HOME, 'died-once');
const dies = !fs.existsSync(marker);
require('http').createServer((req, res) => {
  res.setHeader('content-type', 'application/json');
  res.end(JSON.stringify({data: {app: 'mirt', bundleVersion: process.env.MIRT_BUNDLE_VERSION}}));
  if (dies && req.url === '/api/health') {
    fs.writeFileSync(marker, '');
    setTimeout(() => process.exit(7), 150);
  }
}).listen(Number(process.env.PORT), process.env.HOSTNAME);
)"}});
}

// An outgoing connection whose local address is the engine's (what the kernel may hand out from
// the ephemeral range): nothing listens on the port, yet the engine cannot bind it.
class ConnectionOnTheEnginePort {
  public:
    ConnectionOnTheEnginePort() {
        sockaddr_in any = loopback(0);
        socklen_t len = sizeof any;
        EXPECT_EQ(::bind(peer_.get(), reinterpret_cast<sockaddr*>(&any), len), 0);
        EXPECT_EQ(::listen(peer_.get(), 1), 0);
        EXPECT_EQ(::getsockname(peer_.get(), reinterpret_cast<sockaddr*>(&any), &len), 0);
        sockaddr_in local = loopback(mirt::engine_server::SERVER_PORT);
        EXPECT_EQ(::bind(client_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0)
            << std::strerror(errno);
        EXPECT_EQ(::connect(client_.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        accepted_.reset(::accept(peer_.get(), nullptr, nullptr));
    }
    // Closed with a reset, so the port is not held on in TIME_WAIT either.
    void close() {
        linger now{1, 0};
        ::setsockopt(client_.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        client_.reset();
    }

  private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }
    mirt::support::UniqueFd peer_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    mirt::support::UniqueFd client_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    mirt::support::UniqueFd accepted_;
};

class Supervise : public mirt::test::BootFixture {
  protected:
    void SetUp() override {
        BootFixture::SetUp();
        mirt::startup::set_supervisor_clock_for_tests(fx.app, time.clock());
    }
    void TearDown() override {
        BootFixture::TearDown();
        mirt::startup::set_supervisor_clock_for_tests(fx.app, std::nullopt);
    }
    // Mirt started again on the same data folder: a fresh launcher, on the test's clock.
    void restart_launcher() {
        mirt::startup::wait_for_boot_threads();
        mirt::startup::detail::reset_supervision(fx.app);
        fx.app.launcher = std::make_shared<mirt::startup::Launcher>();
        mirt::startup::set_supervisor_clock_for_tests(fx.app, time.clock());
    }

    void boot_on_seed(std::string_view version) {
        seed(version);
        open_window();
        boot_and_wait();
        ASSERT_EQ(mirt::startup::launcher_status(fx.app).phase, Phase::ready);
    }
    pid_t engine_pid() {
        auto slot = fx.app.server->SERVER.lock();
        return slot->handle ? slot->handle->child.pid() : -1;
    }
    // Kills the engine as another program would and waits for supervision to settle on `phase`.
    mirt::startup::LauncherStatus kill_engine_and_wait(Phase phase) {
        const auto seq = mirt::startup::launcher_status(fx.app).seq;
        pid_t pid = engine_pid();
        EXPECT_GT(pid, 0);
        ::kill(pid, SIGKILL);
        EXPECT_TRUE(eventually(
            [&] {
                auto status = mirt::startup::launcher_status(fx.app);
                return status.seq > seq + 1 && status.phase == phase;
            },
            60s));
        mirt::startup::wait_for_boot_threads();
        return mirt::startup::launcher_status(fx.app);
    }
    std::vector<std::string> navigations() const { return fx.shell.window("main")->navigations; }

    JumpingClock time;
};

TEST_F(Supervise, AKilledEngineIsReapedLoggedAndRestartedWhileTheLauncherSaysSo) {
    boot_on_seed("1.4.0");
    mirt::log::Capture logs;
    fx.shell.clear_events();
    pid_t first = engine_pid();
    auto status = kill_engine_and_wait(Phase::ready);
    EXPECT_EQ(engine_version(), "1.4.0");
    EXPECT_NE(engine_pid(), first);
    EXPECT_TRUE(fx.app.server->engine_serving());
    // No zombie: the killed child was reaped.
    EXPECT_FALSE(std::filesystem::exists(fmt::format("/proc/{}", first)));

    auto sent = fx.shell.payloads("launcher://status");
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0]["phase"], "starting");
    EXPECT_EQ(sent[0]["message"], "Mirt engine stopped; restarting…");
    EXPECT_EQ(sent[0]["reason"], "engine_exited");
    EXPECT_EQ(sent.back()["message"], "Opening Mirt…");
    EXPECT_EQ(status.reason, std::nullopt);
    auto nav = navigations();
    ASSERT_GE(nav.size(), 2u);
    EXPECT_EQ(nav[nav.size() - 2], "index.html");
    EXPECT_EQ(nav.back(), "http://127.0.0.1:47340/");
    auto warnings = logs.messages(spdlog::level::warn, mirt::log::ENGINE_SERVER);
    ASSERT_FALSE(warnings.empty());
    EXPECT_TRUE(warnings[0].starts_with("Mirt server exited (signal: 9 (SIGKILL)).\n\n"))
        << warnings[0];
    EXPECT_TRUE(time.sleeps.empty());  // the first restart comes at once
}

TEST_F(Supervise, AnEngineThatKeepsExitingEndsOnTheFailureWithRetryAfterTheBackoff) {
    boot_on_seed("1.4.0");
    // From now on the installed engine dies as soon as it starts.
    auto active = mirt::bundle_manager::active_bundle().value();
    mirt::test::write_text(active.dir / "server.js", "process.exit(3);\n");
    auto status = kill_engine_and_wait(Phase::error);
    EXPECT_EQ(status.message, "Mirt engine stopped");
    EXPECT_EQ(status.reason, "engine_exited");
    ASSERT_TRUE(status.detail);
    EXPECT_TRUE(status.detail->starts_with("Mirt server exited during startup (exit status: 3)."))
        << *status.detail;
    EXPECT_EQ(time.sleeps, (std::vector<std::chrono::milliseconds>{1s, 5s, 30s}));
    EXPECT_FALSE(fx.app.server->engine_serving());
    EXPECT_EQ(navigations().back(), "index.html");

    // Retry is the launcher's: a new boot, which fails the same way.
    mirt::startup::spawn_boot(fx.app);  // what the launcher's Retry does
    mirt::startup::wait_for_boot_threads();
    EXPECT_EQ(mirt::startup::launcher_status(fx.app).phase, Phase::error);
    EXPECT_EQ(mirt::startup::launcher_status(fx.app).reason, "engine_exited");
}

TEST_F(Supervise, AnExitWhileTheBootStillRunsIsActedOnWhenItEnds) {
    {
        ASSERT_TRUE(mirt::bundle_manager::install_zip(
            fx.app.store->lock(), "1.4.0", engine_that_dies_once(), true, mirt::ignore_progress));
    }
    open_window();
    mirt::startup::spawn_boot(fx.app);
    ASSERT_TRUE(eventually([this] {
        return mirt::startup::launcher_status(fx.app).message == "Starting Mirt 1.4.0…";
    }));
    {
        // The boot's prune waits for the store while the engine dies after its health check.
        auto hold = fx.app.store->lock();
        EXPECT_TRUE(eventually([&] {
            return std::filesystem::exists(fx.home.data_dir() / "died-once") && engine_pid() < 0;
        }));
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(fx.app.launcher->BOOTING.load());
    }
    mirt::startup::wait_for_boot_threads();
    auto status = mirt::startup::launcher_status(fx.app);
    EXPECT_EQ(status.phase, Phase::ready);
    EXPECT_EQ(engine_version(), "1.4.0");
    EXPECT_TRUE(fx.app.server->engine_serving());
    auto sent = fx.shell.payloads("launcher://status");
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const auto& s) {
        return s["message"] == "Mirt engine stopped; restarting…" && s["reason"] == "engine_exited";
    }));
}

TEST_F(Supervise, AHealthyMinuteForgivesEarlierExits) {
    boot_on_seed("1.4.0");
    kill_engine_and_wait(Phase::ready);
    kill_engine_and_wait(Phase::ready);
    EXPECT_EQ(time.sleeps, (std::vector<std::chrono::milliseconds>{1s}));
    time.advance(mirt::startup::HEALTHY_RESET);
    kill_engine_and_wait(Phase::ready);
    EXPECT_EQ(time.sleeps, (std::vector<std::chrono::milliseconds>{1s}));
    EXPECT_EQ(engine_version(), "1.4.0");
}

// A program of another account on the port: it answers like an engine and counts the posts.
constexpr const char* SQUATTER = R"(
let posts = 0;
require('http').createServer((req, res) => {
  if (req.method === 'POST') posts++;
  res.setHeader('content-type', 'application/json');
  res.end(req.url === '/posts' ? String(posts)
                               : JSON.stringify({data: {app: 'mirt', bundleVersion: '1.4.0'}}));
}).listen(47340, '127.0.0.1', () => console.log('listening'));
)";

int squatter_posts() {
    mirt::http::ClientOptions options;
    options.request_timeout = 2s;
    options.use_proxy = false;
    auto client = mirt::http::Client::create(options);
    auto reply = client->get("http://127.0.0.1:47340/posts");
    return reply ? std::stoi(reply->body) : -1;
}

TEST_F(Supervise, AProgramThatTakesThePortAfterAKillGetsNoPostAndIsReported) {
    boot_on_seed("1.4.0");
    // Another account's listener is invisible to lsof, and no signal of ours reaches it.
    auto empty_lsof = resources / "lsof";
    mirt::test::write_text(empty_lsof, "#!/bin/sh\nexit 1\n");
    std::filesystem::permissions(empty_lsof, std::filesystem::perms::owner_all);
    fx.app.server->SETTINGS.lock()->lsof_path = empty_lsof;
    // Holding BOOTING keeps the restart from racing the squatter for the port.
    fx.app.launcher->BOOTING.store(true);
    ::kill(engine_pid(), SIGKILL);
    ASSERT_TRUE(
        eventually([this] { return !fx.app.server->engine_serving() && engine_pid() < 0; }));
    mirt::test::Child squatter({"node", "-e", SQUATTER});
    ASSERT_EQ(squatter.read_line(10s), "listening");

    mirt::recording::bucket::ActivityBucket bucket{};
    mirt::recording::recorder::post_buckets_to(
        fx.app.server, mirt::recording::recorder::ingest_url(),
        [this] { return fx.app.server->engine_serving(); })(bucket);
    EXPECT_EQ(squatter_posts(), 0);
    // Without the gate the post's own connection check holds it back.
    mirt::recording::recorder::post_buckets_to(fx.app.server,
                                               mirt::recording::recorder::ingest_url())(bucket);
    EXPECT_EQ(squatter_posts(), 0);

    // The exit kept while BOOTING was held is dropped with it: only the Retry below restarts.
    mirt::startup::detail::reset_supervision(fx.app);
    fx.app.launcher->BOOTING.store(false);
    mirt::startup::spawn_boot(fx.app);  // what the launcher's Retry does
    mirt::startup::wait_for_boot_threads();
    auto status = mirt::startup::launcher_status(fx.app);
    EXPECT_EQ(status.phase, Phase::error);
    EXPECT_EQ(status.reason, "port_taken");
    EXPECT_EQ(squatter_posts(), 0);
}

TEST_F(Supervise, AHealthAnswerFromAListenerNotOursIsNoEngine) {
    platform::fake::FakeListenerOwnership ownership;
    ownership.set_held(false);
    fx.app.server->SETTINGS.lock()->ownership = &ownership;
    seed("1.4.0");
    open_window();
    boot_and_wait();
    auto status = mirt::startup::launcher_status(fx.app);
    EXPECT_EQ(status.phase, Phase::error);
    EXPECT_EQ(status.detail, "port 47340 is held by another program");
    EXPECT_EQ(status.reason, "port_taken");
    EXPECT_FALSE(fx.app.server->engine_serving());
    EXPECT_EQ(engine_version(), "");
}

class Probation : public Supervise {
  protected:
    // Boots 1.4.0, stages `archive` as 1.5.0 and switches to it.
    std::expected<void, std::string> switch_to(const mirt::test::ZipBytes& archive) {
        server.publish("1.5.0", archive);
        boot_on_seed("1.4.0");
        EXPECT_EQ(mirt::bundle_manager::pending_update(), "1.5.0");
        return mirt::startup::apply_pending_update(fx.app);
    }
    std::filesystem::path bundles() const { return fx.home.data_dir() / "bundles"; }
    std::vector<mirt::bundle_manager::BadVersion> bad() const {
        return mirt::bundle_manager::bad_versions();
    }
    // The archive downloads the update server was asked for.
    std::size_t downloads() {
        auto requests = server.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const std::string& r) { return r.ends_with(".zip"); });
    }
};

TEST_F(Probation, AVersionThatExitsOnStartRollsBackIsMarkedBadAndNotDownloadedAgain) {
    mirt::log::Capture logs;
    auto switched = switch_to(exiting_engine());
    ASSERT_FALSE(switched);
    EXPECT_TRUE(switched.error().ends_with("\n\nMirt 1.4.0 is still running.")) << switched.error();
    EXPECT_EQ(engine_version(), "1.4.0");
    EXPECT_EQ(bad(), (std::vector<mirt::bundle_manager::BadVersion>{{"1.5.0", "engine_exited"}}));
    EXPECT_EQ(mirt::bundle_manager::pending_update(), std::nullopt);
    auto ota = mirt::bundle_manager::ota_status(*fx.app.store);
    EXPECT_EQ(ota["activeVersion"], "1.4.0");
    EXPECT_EQ(ota["reason"], "rolled_back");
    EXPECT_EQ(logs.count(spdlog::level::warn,
                         "rolled back from v1.5.0 to v1.4.0: Mirt server exited during startup "
                         "(exit status: 3)."),
              1u);

    server.clear_requests();
    mirt::startup::background_update_check(fx.app);
    EXPECT_EQ(downloads(), 0u);
    EXPECT_EQ(mirt::bundle_manager::pending_update(), std::nullopt);

    server.publish("1.6.0", engine_archive());
    mirt::startup::background_update_check(fx.app);
    EXPECT_EQ(downloads(), 1u);
    EXPECT_EQ(mirt::bundle_manager::pending_update(), "1.6.0");
    EXPECT_EQ(mirt::bundle_manager::ota_status(*fx.app.store)["reason"], nullptr);
}

TEST_F(Probation, TwoExitsOnProbationRollBackAndAPassedProbationPrunes) {
    ASSERT_TRUE(switch_to(engine_archive()));
    EXPECT_EQ(engine_version(), "1.5.0");
    // The bundle it replaced stays while the new one is on probation.
    EXPECT_TRUE(std::filesystem::exists(bundles() / "v1.4.0" / "server.js"));

    kill_engine_and_wait(Phase::ready);
    EXPECT_EQ(engine_version(), "1.5.0");
    kill_engine_and_wait(Phase::ready);
    EXPECT_EQ(engine_version(), "1.4.0");
    EXPECT_EQ(mirt::bundle_manager::active_bundle()->version, "1.4.0");
    EXPECT_EQ(bad(), (std::vector<mirt::bundle_manager::BadVersion>{{"1.5.0", "engine_exited"}}));
    EXPECT_EQ(mirt::bundle_manager::ota_status(*fx.app.store)["reason"], "rolled_back");
    EXPECT_EQ(mirt::bundle_manager::probation(), std::nullopt);
}

TEST_F(Probation, PassesAfterTenMinutesAndThenTheOldBundleGoes) {
    ASSERT_TRUE(switch_to(engine_archive()));
    EXPECT_FALSE(mirt::startup::finish_probation_if_due(fx.app));
    time.advance(mirt::startup::PROBATION_PERIOD);
    EXPECT_TRUE(mirt::startup::finish_probation_if_due(fx.app));
    EXPECT_FALSE(std::filesystem::exists(bundles() / "v1.4.0"));
    EXPECT_EQ(mirt::bundle_manager::probation(), std::nullopt);
    // Off probation, exits only restart.
    kill_engine_and_wait(Phase::ready);
    kill_engine_and_wait(Phase::ready);
    EXPECT_EQ(engine_version(), "1.5.0");
    EXPECT_TRUE(bad().empty());
}

TEST_F(Probation, ABootIntoAVersionOnProbationThatFailsGoesBack) {
    ASSERT_TRUE(switch_to(engine_archive()));
    // Mirt ends during the probation; the new version is broken by the next start.
    fx.app.server->stop();
    mirt::test::write_text(bundles() / "v1.5.0" / "server.js", "process.exit(3);\n");
    restart_launcher();
    boot_and_wait();
    EXPECT_EQ(mirt::startup::launcher_status(fx.app).phase, Phase::ready);
    EXPECT_EQ(engine_version(), "1.4.0");
    EXPECT_EQ(bad(), (std::vector<mirt::bundle_manager::BadVersion>{{"1.5.0", "engine_exited"}}));
}

// The probation's end (with its prune) and a rollback, started together: one of them wins, and
// the store never names a bundle that the other has deleted.
TEST_F(Probation, ItsEndAndARollbackNeverOverlap) {
    const auto root = bundles();
    const mirt::Bundle previous{"1.4.0", root / "v1.4.0"};
    const mirt::Bundle next{"1.5.0", root / "v1.5.0"};
    int rolled_back = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Both engines exit at once: the rollback's start fails fast, and the store is the point.
        for (const auto& bundle : {previous, next}) {
            mirt::test::write_text(bundle.dir / "server.js", "process.exit(3);\n");
        }
        ASSERT_TRUE(mirt::bundle_manager::write_active(next.version, next.dir));
        ASSERT_TRUE(mirt::bundle_manager::begin_probation(next.version, previous));
        mirt::startup::detail::resume_probation(fx.app);
        time.advance(mirt::startup::PROBATION_PERIOD);

        std::latch go(2);
        std::thread timer([&] {
            go.arrive_and_wait();
            (void)mirt::startup::finish_probation_if_due(fx.app);
        });
        go.arrive_and_wait();
        auto result = mirt::startup::roll_back(
            fx.app, next.version, previous,
            {mirt::engine_server::StartFault::exited, "Mirt server exited (signal: 9 (SIGKILL))."});
        // Rolled back: the old version was started (and exited as it does here).
        const bool back =
            !result && result.error().starts_with("Mirt server exited during startup");
        timer.join();

        auto active = mirt::bundle_manager::active_bundle();
        ASSERT_TRUE(active) << "the active pointer names a deleted bundle";
        EXPECT_EQ(mirt::bundle_manager::probation(), std::nullopt);
        EXPECT_EQ(active->version, back ? "1.4.0" : "1.5.0");
        EXPECT_EQ(mirt::bundle_manager::is_bad_version("1.5.0"), back);
        rolled_back += back;
        std::filesystem::remove(fx.home.data_dir() / "bad-versions.json");
        mirt::startup::detail::reset_supervision(fx.app);
    }
    std::printf("%d of 20 rounds rolled back\n", rolled_back);
}

// Starts that fail for reasons that are not the bundle's keep the probation: the launcher shows
// the reason while the start is tried again with the usual backoff, then offers Retry.
TEST_F(Probation, AStartThatFailsByNoFaultOfTheBundleKeepsIt) {
    ASSERT_TRUE(switch_to(engine_archive()));
    const mirt::bundle_manager::Probation trial{"1.5.0", {"1.4.0", bundles() / "v1.4.0"}};
    ASSERT_EQ(mirt::bundle_manager::probation(), trial);
    const auto exe_dir = resources / "broken-runtime";
    const auto logs = fx.home.data_dir() / "logs";
    // Each fault lasts as long as what it returns.
    struct Case {
        const char* name;
        bool needs_root;
        std::function<std::shared_ptr<void>()> fault;
        const char* reason;
    } cases[] = {
        {"another account listens on the port", true,
         [] {
             auto listener = std::make_shared<mirt::test::Child>(std::vector<std::string>{
                 "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "node", "-e",
                 "require('http').createServer().listen(47340, '127.0.0.1', "
                 "() => console.log('listening'))"});
             EXPECT_EQ(listener->read_line(10s), "listening");
             return std::shared_ptr<void>(listener);
         },
         "port_taken"},
        {"the runtime cannot be run", false,
         [&] {
             mirt::test::write_text(exe_dir / "node", "not a program\n");
             fx.app.server->SETTINGS.lock()->current_exe = exe_dir / "mirt";
             return std::shared_ptr<void>(nullptr, [this](void*) {
                 fx.app.server->SETTINGS.lock()->current_exe = std::nullopt;
             });
         },
         "runtime_missing"},
        {"the log folder cannot be made", false,
         [&] {
             std::filesystem::remove_all(logs);
             mirt::test::write_text(logs, "a file\n");
             return std::shared_ptr<void>(nullptr,
                                          [logs](void*) { std::filesystem::remove(logs); });
         },
         "start_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) {
            std::printf("skipped \"%s\": acting as another user needs root\n", c.name);
            continue;
        }
        fx.app.server->stop();
        restart_launcher();
        time.sleeps.clear();
        fx.shell.clear_events();
        {
            auto fault = c.fault();
            boot_and_wait();
        }
        auto status = mirt::startup::launcher_status(fx.app);
        EXPECT_EQ(status.phase, Phase::error);
        EXPECT_EQ(status.reason, c.reason);
        auto sent = fx.shell.payloads("launcher://status");
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const auto& s) {
            return s["message"] == "Mirt couldn't start yet; trying again…" &&
                   s["reason"] == c.reason;
        }));
        EXPECT_EQ(time.sleeps, (std::vector<std::chrono::milliseconds>{1s, 5s, 30s}));
        EXPECT_EQ(mirt::bundle_manager::probation(), trial);
        EXPECT_EQ(mirt::bundle_manager::active_bundle()->version, "1.5.0");
        EXPECT_TRUE(bad().empty());

        // The fault gone, the launcher's Retry runs the version on probation.
        boot_and_wait();
        EXPECT_EQ(mirt::startup::launcher_status(fx.app).phase, Phase::ready);
        EXPECT_EQ(engine_version(), "1.5.0");
        EXPECT_EQ(mirt::bundle_manager::probation(), trial);
    }
}

TEST_F(Probation, AConnectionOnTheEnginePortDelaysTheStartButNeverRollsBack) {
    ASSERT_TRUE(switch_to(engine_archive()));
    fx.app.server->stop();
    restart_launcher();
    mirt::startup::set_supervisor_clock_for_tests(fx.app, std::nullopt);  // the real backoff
    ConnectionOnTheEnginePort connection;
    mirt::startup::spawn_boot(fx.app);
    EXPECT_TRUE(eventually(
        [this] {
            auto status = mirt::startup::launcher_status(fx.app);
            return status.reason == "port_busy" && status.phase == Phase::starting;
        },
        20s));
    EXPECT_EQ(mirt::startup::launcher_status(fx.app).detail,
              "Port 47340 is in use by a connection on this computer.");
    connection.close();
    mirt::startup::wait_for_boot_threads();
    EXPECT_EQ(mirt::startup::launcher_status(fx.app).phase, Phase::ready);
    EXPECT_EQ(engine_version(), "1.5.0");
    EXPECT_TRUE(bad().empty());
    EXPECT_EQ(mirt::bundle_manager::probation()->version, "1.5.0");
}

TEST_F(Probation, AnOldArchiveAnnouncedAsANewerVersionIsRefused) {
    auto relabelled = mirt::test::make_engine_archive(
        {{"server.js", "// 1.4.0\n"}, {".mirt-version", "1.4.0\n"}});
    server.publish("1.5.0", relabelled);
    boot_on_seed("1.4.0");
    EXPECT_EQ(mirt::bundle_manager::pending_update(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(bundles() / "v1.5.0"));
    EXPECT_EQ(mirt::bundle_manager::ota_status(*fx.app.store)["reason"], "version_mismatch");
}

}  // namespace
