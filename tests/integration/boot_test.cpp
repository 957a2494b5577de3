// The boot sequence with the real sample engine, the real bundle store and a loopback update
// server, on the fake shell.

#include <gtest/gtest.h>

#include "mirt/bundle_manager/ota.hpp"
#include "mirt/engine_server.hpp"
#include "mirt/startup.hpp"
#include "mirt/windows.hpp"
#include "support/boot_fixture.hpp"
#include "support/log.hpp"

namespace {

using mirt::support::dump_compact;
using mirt::support::Json;

constexpr const char* ENGINE_URL = "http://127.0.0.1:47340/";

std::string status(int seq, std::string_view phase, std::string_view message) {
    return fmt::format(
        R"({{"seq":{},"phase":"{}","message":"{}","progress":null,"detail":null,"reason":null}})",
        seq, phase, message);
}

class Boot : public mirt::test::BootFixture {};

TEST_F(Boot, FirstStartFromTheSeedThenFromTheInstalledBundle) {
    seed("1.4.0");
    open_window();
    boot_and_wait();
    std::vector<std::string> expected{
        status(1, "starting", "Starting Mirt…"),
        status(2, "installing", "Preparing Mirt 1.4.0…"),
        status(3, "installing", "Verifying and installing…"),
        status(4, "starting", "Starting Mirt 1.4.0…"),
        status(5, "ready", "Opening Mirt…"),
    };
    EXPECT_EQ(published(), expected);
    EXPECT_EQ(fx.shell.window("main")->navigations, std::vector<std::string>{ENGINE_URL});
    // The engine's pages may use its API: the window got this run's token for its origin.
    auto cookies = fx.shell.cookies();
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].origin, "http://127.0.0.1:47340");
    EXPECT_EQ(cookies[0].name, "mirt_engine_token");
    EXPECT_EQ(cookies[0].value, mirt::engine_server::engine_token().value());
    EXPECT_EQ(engine_version(), "1.4.0");
    EXPECT_FALSE(fx.app.launcher->BOOTING.load());

    // The next boot finds the installed bundle.
    fx.shell.clear_events();
    boot_and_wait();
    EXPECT_EQ(published(), (std::vector<std::string>{
                               status(6, "starting", "Starting Mirt…"),
                               status(7, "starting", "Starting Mirt 1.4.0…"),
                               status(8, "ready", "Opening Mirt…"),
                           }));
    EXPECT_EQ(engine_version(), "1.4.0");
}

TEST_F(Boot, FirstStartWithoutASeedDownloadsTheEngine) {
    server.publish("1.3.0", engine_archive());
    open_window();
    boot_and_wait();
    auto sent = fx.shell.payloads("launcher://status");
    std::vector<std::string> phases;
    for (const auto& s : sent) phases.push_back(s["phase"]);
    // starting, checking, downloading…, installing, starting, ready
    ASSERT_GE(sent.size(), 7u);
    EXPECT_EQ(dump_compact(sent[1]), status(2, "checking", "Checking for updates…"));
    for (std::size_t i = 2; i + 3 < sent.size(); ++i) EXPECT_EQ(phases[i], "downloading");
    const auto& last_download = sent[sent.size() - 4];
    EXPECT_EQ(last_download["message"], "Downloading Mirt engine… 0 / 0 MB");
    EXPECT_EQ(last_download["progress"], 1.0);
    EXPECT_EQ(dump_compact(sent[sent.size() - 3]),
              status(static_cast<int>(sent.size()) - 2, "installing", "Verifying and installing…"));
    EXPECT_EQ(sent[sent.size() - 2]["message"], "Starting Mirt 1.3.0…");
    EXPECT_EQ(sent.back()["phase"], "ready");
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i]["seq"], i + 1);
    EXPECT_EQ(engine_version(), "1.3.0");
}

TEST_F(Boot, FailureShowsTheTextAndRetryStartsOneNewBoot) {
    seed("1.4.0");
    mirt::log::Capture logs;
    boot_and_wait();  // no main window: the engine runs but cannot be shown
    auto failed = mirt::startup::launcher_status(fx.app);
    EXPECT_EQ(failed.phase, mirt::startup::Phase::error);
    EXPECT_EQ(failed.message, "Mirt couldn't start");
    EXPECT_EQ(failed.detail, "main window is not open");
    EXPECT_EQ(failed.reason, "window_failed");
    EXPECT_EQ(logs.count(spdlog::level::err, "startup failed: main window is not open"), 1u);

    open_window();
    fx.shell.clear_events();
    // What two quick clicks on Retry do.
    mirt::startup::spawn_boot(fx.app);
    mirt::startup::spawn_boot(fx.app);
    mirt::startup::wait_for_boot_threads();
    auto sent = published();
    ASSERT_EQ(sent.size(), 3u);  // one boot: starting, starting with the version, ready
    EXPECT_EQ(sent[0], status(static_cast<int>(failed.seq) + 1, "starting", "Starting Mirt…"));
    EXPECT_EQ(mirt::startup::launcher_status(fx.app).phase, mirt::startup::Phase::ready);
}

TEST_F(Boot, TheEngineIsNotShownBeforeTheWindowHoldsItsToken) {
    seed("1.4.0");
    open_window();
    fx.shell.fail(platform::fake::ShellOp::add_cookie, "no cookie store");
    boot_and_wait();
    auto failed = mirt::startup::launcher_status(fx.app);
    EXPECT_EQ(failed.phase, mirt::startup::Phase::error);
    EXPECT_EQ(failed.detail, "hand the engine token to the main window: no cookie store");
    EXPECT_TRUE(fx.shell.window("main")->navigations.empty());
}

TEST_F(Boot, ABackgroundUpdateIsAnnouncedAndAFailingOneLeavesReady) {
    const std::vector<Json> ready_150{Json{{"version", "1.5.0"}}};
    seed("1.4.0");
    open_window();
    server.publish("1.5.0", engine_archive());
    boot_and_wait();
    EXPECT_EQ(fx.shell.payloads("mirt://update-ready"), ready_150);
    EXPECT_EQ(mirt::bundle_manager::pending_update(), "1.5.0");

    mirt::log::Capture logs;
    server.publish("1.6.0", engine_archive());
    server.set_fault(Json{{"path", "/bundle-1.6.0.zip"}, {"status", 404}});
    fx.shell.clear_events();
    boot_and_wait();
    EXPECT_EQ(mirt::startup::launcher_status(fx.app).phase, mirt::startup::Phase::ready);
    auto warnings = logs.messages(spdlog::level::warn, mirt::log::STARTUP);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("background update failed: bundle HTTP 404"))
        << warnings[0];
    // The earlier pending update is announced again; nothing newer is.
    EXPECT_EQ(fx.shell.payloads("mirt://update-ready"), ready_150);
}

}  // namespace
