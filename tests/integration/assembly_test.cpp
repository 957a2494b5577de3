// The assembled application on the fake shell: setup hook, run events, second launches, quit.

#include "mirt/assembly.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "mirt/engine_server.hpp"
#include "mirt/recording/session_capabilities.hpp"
#include "mirt/startup.hpp"
#include "support/boot_fixture.hpp"
#include "support/log.hpp"
#include "support/processes.hpp"

namespace {

using mirt::startup::Phase;
using namespace std::chrono_literals;

class Assembly : public mirt::test::BootFixture {
  protected:
    void TearDown() override {
        BootFixture::TearDown();
        mirt::log::init(std::nullopt);  // the log file lies in this test's home
    }
    // Stands in for the recorder, whose threads would outlive the test.
    mirt::RecorderStart recorder_spy() {
        return [this](const mirt::App& app) {
            recorder_desktop = &app.desktop;
            recorder_flag = app.recording_switch->recording();
        };
    }
    platform::Desktop* recorder_desktop = nullptr;
    std::shared_ptr<std::atomic<bool>> recorder_flag;
};

TEST_F(Assembly, SetupCreatesTrayAndHiddenWindowThenBootsAndStartsTheRecorder) {
    seed("1.4.0");
    mirt::setup(fx.app, recorder_spy());
    mirt::startup::wait_for_boot_threads();

    ASSERT_EQ(fx.shell.trays().size(), 1u);
    auto window = fx.shell.window("main").value();
    EXPECT_EQ(window.config.url, "index.html");
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(window.navigations, std::vector<std::string>{"http://127.0.0.1:47340/"});
    EXPECT_EQ(mirt::startup::launcher_status(fx.app).phase, Phase::ready);
    EXPECT_EQ(recorder_desktop, &fx.desktop);
    EXPECT_EQ(recorder_flag, fx.app.recording_switch->recording());
    EXPECT_FALSE(recorder_flag->load());
    // A source of readings that answers late is told to the pages.
    fx.desktop.set_session_capabilities({"wayland", true, true, false, std::nullopt});
    ASSERT_FALSE(fx.shell.events().empty());
    EXPECT_EQ(fx.shell.events().back().event, mirt::recording::session::CHANGED_EVENT);
}

TEST_F(Assembly, SetupLogsAFailingTrayAndWindowAndGoesOn) {
    seed("1.4.0");
    fx.shell.fail(platform::fake::ShellOp::create_tray, "no status area");
    fx.shell.fail(platform::fake::ShellOp::create_window, "no display");
    mirt::log::Capture logs;
    mirt::setup(fx.app, recorder_spy());
    mirt::startup::wait_for_boot_threads();

    EXPECT_EQ(
        logs.messages(spdlog::level::err, mirt::log::LIB),
        (std::vector<std::string>{"failed to create tray: create tray: no status area",
                                  "failed to open main window: create main window: no display"}));
    // The boot still runs; only showing the engine fails.
    auto status = mirt::startup::launcher_status(fx.app);
    EXPECT_EQ(status.phase, Phase::error);
    EXPECT_EQ(status.detail, "main window is not open");
    EXPECT_EQ(engine_version(), "1.4.0");
    EXPECT_NE(recorder_flag, nullptr);
}

TEST_F(Assembly, RunsUntilQuitAndStopsTheEngine) {
    seed("1.4.0");
    mirt::log::Capture logs;
    int code = -1;
    std::thread app_thread([&] { code = mirt::run_with(fx.shell, fx.desktop, recorder_spy()); });
    struct Quit {  // a failed assertion still ends the application thread
        platform::fake::FakeShell& shell;
        std::thread& thread;
        ~Quit() {
            if (!thread.joinable()) return;
            shell.exit(1);
            thread.join();
        }
    } quit{fx.shell, app_thread};
    ASSERT_TRUE(mirt::test::wait_for(
        [&] {
            // The application's own launcher, as its pages ask for it.
            auto status = fx.shell.invoke(platform::EMBEDDED_ORIGIN, "launcher_status").reply;
            return status && status->is_object() && (*status)["phase"] == "ready";
        },
        60s));

    EXPECT_FALSE(fx.shell.window("main")->visible);
    fx.shell.reopen();
    ASSERT_TRUE(mirt::test::wait_for([&] { return fx.shell.window("main")->visible; }, 10s));
    ASSERT_TRUE(fx.shell.hide("main"));
    fx.shell.launch_second_instance();
    ASSERT_TRUE(mirt::test::wait_for([&] { return fx.shell.window("main")->visible; }, 10s));
    EXPECT_EQ(
        logs.count(spdlog::level::info, "second Mirt instance requested; focusing existing window"),
        1u);
    // Recording is off at every launch.
    EXPECT_EQ(fx.shell.invoke(platform::EMBEDDED_ORIGIN, "get_tracking_status").reply.value(),
              false);

    fx.shell.choose_tray_item("quit");
    app_thread.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(engine_version(), "");
    EXPECT_TRUE(mirt::engine_server::port_listeners().empty());
    EXPECT_EQ(fx.desktop.shutdowns(), 1u);
}

}  // namespace
