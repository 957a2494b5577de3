// The whole application: hidden start, engine page, second launch, close, quit, launcher, an
// engine killed under it.

#include <fmt/format.h>
#include <signal.h>

#include "e2e/app/mirt_fixture.hpp"
#include "mirt/config.hpp"

namespace mirt::e2e {
namespace {

TEST_F(MirtTest, StartsHiddenAndShowsTheEngineWhenOpened) {
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    EXPECT_FALSE(visible_on_screen(TITLE)) << "the window is created hidden";
    // The page-load hook marks every page for the platform and for the overlay title bar, which
    // the engine's page styles on "platform-macos": its drag strip stays pinned to the top.
    EXPECT_EQ(web->execute(R"JS(const c = document.documentElement.classList;
        return [c.contains('platform-linux'), c.contains('platform-macos'),
                getComputedStyle(document.querySelector('.drag-strip')).position];)JS")
                  .value_or(Json()),
              Json::array({true, true, "fixed"}));

    ASSERT_EQ(launch_again(), 0);
    ASSERT_TRUE(eventually([] { return visible_on_screen(TITLE); }));
    auto id = visible_window(TITLE);
    ASSERT_TRUE(id);
    EXPECT_TRUE(eventually([&] { return active_window() == *id; }));
    auto inner = web->execute("return [innerWidth, innerHeight];");
    ASSERT_TRUE(inner);
    EXPECT_EQ(*inner, Json::array({1280, 840}));
    auto shot = painted_screenshot("engine-shown");
    EXPECT_TRUE(std::filesystem::exists(shot)) << shot;
}

TEST_F(MirtTest, PagesOfOtherOriginsCannotCallCommands) {
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    auto allowed = invoke("launcher_status");
    EXPECT_TRUE(allowed.contains("value")) << allowed.dump();
    EXPECT_EQ(allowed["value"].value("phase", ""), "ready") << allowed.dump();
    // The shell's own commands pass the same grants.
    EXPECT_EQ(invoke("app:shell_version"), Json({{"value", config::APP_VERSION}}));

    // A frame of another (opaque) origin inside the engine's page: no bridge, and what it sends
    // through the message handler is refused.
    ASSERT_TRUE(web->execute(R"JS(
        const f = document.createElement('iframe');
        f.setAttribute('sandbox', 'allow-scripts');
        f.srcdoc = '<p>frame</p>';
        document.body.appendChild(f);)JS"));
    ASSERT_TRUE(eventually([&] { return web->switch_to_frame(0).has_value(); }));
    auto framed = web->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirt;
        if (!h) { done({ bridge: typeof window.__MIRT__, handler: false }); return; }
        h.postMessage({ cmd: 'launcher_status', args: {}, origin: 'http://127.0.0.1:47340' }).then(
          (value) => done({ bridge: typeof window.__MIRT__, value }),
          (e) => done({ bridge: typeof window.__MIRT__, error: String(e && e.message || e) }));)JS");
    ASSERT_TRUE(framed) << framed.error();
    EXPECT_EQ((*framed)["bridge"], "undefined");
    EXPECT_FALSE(framed->contains("value")) << framed->dump();
    ASSERT_TRUE(web->switch_to_frame(nullptr));

    // The same server under another name is another origin: the window does not go there.
    (void)web->navigate("http://localhost:47340/");
    EXPECT_EQ(web->current_url().value_or(""), ENGINE_URL);
    EXPECT_TRUE(invoke("launcher_status").contains("value"));
    // And its engine cookie stays out of the page's reach.
    EXPECT_EQ(web->execute("return document.cookie;").value_or(Json("?")), "");
}

// A display that cannot be opened ends start-up at once with status 1, and the reason is in
// the log as well as on standard error.
TEST_F(MirtTest, ADisplayThatCannotBeOpenedEndsStartUpWithStatusOne) {
    auto mirt = launch(MIRT_APP, {}, "mirt-no-display",
                       {.allow_automation = false, .inspector = false, .display = ":4242"});
    EXPECT_EQ(mirt.wait(30s), 1);
    const std::string reason = "error while building Mirt: cannot open the display";
    EXPECT_NE(log_text("mirt-no-display").find(reason), std::string::npos)
        << log_text("mirt-no-display");
    auto log_file = *home / "state" / config::IDENTIFIER / "logs" / "Mirt.log";
    EXPECT_NE(test::read_text(log_file).find("[mirt_lib][ERROR] " + reason), std::string::npos)
        << log_file;
    EXPECT_FALSE(engine_port_open());
}

TEST_F(MirtTest, SecondLaunchLeavesOneProcessAndShowsTheWindow) {
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    EXPECT_FALSE(visible_on_screen(TITLE));
    ASSERT_EQ(launch_again(), 0);
    EXPECT_TRUE(eventually([] { return visible_on_screen(TITLE); }));
    EXPECT_EQ(count_named(started_processes(), "/mirt"), 1u);
    EXPECT_TRUE(app.running());
    EXPECT_NE(log_text("mirt").find("second Mirt instance requested; focusing existing window"),
              std::string::npos);
}

// One instance per data folder, whatever the executable and the runtime folder: mirt-headless
// on the data of a running mirt ends with status 1 and names it, and a second mirt with another
// runtime folder still finds it and hands over. One engine runs throughout.
TEST_F(MirtTest, OneInstancePerDataFolderWhateverTheExecutableAndRuntimeFolder) {
    app = launch(MIRT_APP, {}, "mirt", {.allow_automation = false, .inspector = false});
    ASSERT_TRUE(eventually([] { return engine_port_open(); }, 60s)) << log_text("mirt");
    auto other_runtime = *home / "runtime-b";
    std::filesystem::create_directories(other_runtime);
    std::filesystem::permissions(other_runtime, std::filesystem::perms::owner_all);
    extra_env = {{"XDG_RUNTIME_DIR", other_runtime.string()}};

    auto headless = launch(MIRT_HEADLESS, {}, "headless", {.allow_automation = false});
    EXPECT_EQ(headless.wait(20s), 1) << log_text("headless");
    EXPECT_NE(log_text("headless").find(fmt::format("Mirt is already running (pid {})", app.pid())),
              std::string::npos)
        << log_text("headless");
    EXPECT_EQ(log_text("headless").find("starting Mirt server"), std::string::npos);

    ASSERT_EQ(launch_again(), 0) << log_text("mirt-second");
    EXPECT_TRUE(eventually([] { return visible_on_screen(TITLE); }));
    EXPECT_EQ(count_named(started_processes(), "/mirt"), 1u);
    EXPECT_EQ(count_named(started_processes(), "/node"), 1u);
    EXPECT_TRUE(app.running());
}

// Without a session bus nothing may start one on our behalf (GTK's accessibility bridge would,
// through dbus-launch, with the accessibility bus and its registry): once Mirt has quit, no
// process it started is left.
TEST_F(MirtTest, WithoutASessionBusNothingOfOursOutlivesMirt) {
    extra_env = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"NO_AT_BRIDGE", std::nullopt}};
    app = launch(MIRT_APP, {}, "mirt", {.allow_automation = false, .inspector = false});
    ASSERT_TRUE(eventually([] { return engine_port_open(); }, 60s)) << log_text("mirt");
    ASSERT_EQ(launch_again(), 0) << log_text("mirt-second");
    ASSERT_TRUE(eventually([] { return visible_on_screen(TITLE); }));
    app.stop(10s);
    EXPECT_EQ(app.wait(0ms), 0) << "SIGTERM quits cleanly";
    EXPECT_TRUE(eventually([&] { return started_processes().empty(); }, 10s))
        << "left behind:" << started_names();
}

TEST_F(MirtTest, CloseHidesAndReopeningShowsTheSamePage) {
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    ASSERT_EQ(launch_again(), 0);
    ASSERT_TRUE(eventually([] { return visible_on_screen(TITLE); }));
    ASSERT_TRUE(web->execute("window.__marker = 'same page';"));
    auto id = visible_window(TITLE);
    ASSERT_TRUE(id);
    // No settings daemon runs: GTK's default layout puts the buttons on the right, close last.
    xdotool({"mousemove", "--window", *id, std::to_string(1280 - 26), "21", "click", "1"});
    ASSERT_TRUE(eventually([] { return !visible_on_screen(TITLE); })) << "close did not hide";
    EXPECT_TRUE(app.running());
    // The page is told it is out of sight, so it stops its polling and WebKit its painting.
    auto visibility = [&] {
        return web->execute("return document.visibilityState;").value_or(Json()).dump();
    };
    EXPECT_TRUE(eventually([&] { return visibility() == R"("hidden")"; })) << visibility();

    ASSERT_EQ(launch_again(), 0);
    ASSERT_TRUE(eventually([] { return visible_on_screen(TITLE); }));
    EXPECT_EQ(web->execute("return window.__marker;").value_or(Json()), "same page");
    EXPECT_TRUE(eventually([&] { return visibility() == R"("visible")"; })) << visibility();
}

TEST_F(MirtTest, QuitStopsTheEngineAndLeavesNoProcess) {
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    EXPECT_TRUE(engine_port_open());
    auto before = started_processes();
    EXPECT_GE(count_named(before, "/node"), 1u) << "the engine runs on the bundled node";
    web.reset();
    if (driver) driver->stop();
    app.stop(10s);
    EXPECT_EQ(app.wait(0ms), 0) << "SIGTERM quits cleanly";
    EXPECT_TRUE(eventually([] { return !engine_port_open(); }));
    EXPECT_TRUE(eventually([&] { return started_processes().empty(); }))
        << "left behind:" << started_names();
}

TEST_F(MirtTest, AKilledEngineIsRestartedAndItsPageComesBack) {
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    auto engine_pid = [&]() -> pid_t {
        for (const auto& p : started_processes()) {
            if (count_named({p}, "/node") == 1) return p.pid;
        }
        return -1;
    };
    pid_t killed = engine_pid();
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(web->execute("window.__marker = 'before the kill'; return true;"));
    ASSERT_EQ(::kill(killed, SIGKILL), 0);

    // A new engine, and a freshly loaded engine page in the same window.
    EXPECT_TRUE(eventually(
        [&] {
            pid_t now = engine_pid();
            return now > 0 && now != killed && engine_port_open() &&
                   web->current_url().value_or("") == ENGINE_URL &&
                   web->execute(
                          "return window.__marker === undefined && "
                          "document.readyState === 'complete';")
                           .value_or(false) == true;
        },
        60s))
        << log_text("mirt");
    auto status = invoke("launcher_status");
    EXPECT_EQ(status["value"]["phase"], "ready") << status.dump();
    EXPECT_NE(log_text("mirt").find("Mirt server exited (signal: 9 (SIGKILL))"), std::string::npos)
        << log_text("mirt");
}

// An installation whose seed bundle is damaged and whose update server is unreachable: the boot
// fails, and the launcher page shows the failure with its Retry button.
TEST_F(MirtTest, LauncherShowsABootFailureWithRetry) {
    auto root = *home / "install";
    auto seed = root / "resources" / "seed-bundle";
    std::filesystem::create_directories(seed);
    std::filesystem::copy_file(MIRT_APP, root / "mirt");
    std::filesystem::copy(std::filesystem::path(MIRT_APP).parent_path() / "node", root / "node",
                          std::filesystem::copy_options::copy_symlinks);
    test::write_text(seed / "version", "0.1.0\n");
    test::write_text(seed / "bundle.zip", "this is not a zip archive");
    app = launch((root / "mirt").string(), {}, "mirt", {});
    auto session = drive();
    ASSERT_TRUE(session) << session.error() << "\n" << log_text("mirt");
    web = std::move(*session);
    ASSERT_TRUE(eventually(
        [&] {
            return web->execute("return !document.getElementById('error').hidden;")
                       .value_or(false) == true;
        },
        60s))
        << log_text("mirt");
    EXPECT_EQ(web->current_url().value_or(""), "mirt://localhost/index.html");
    EXPECT_NE(web->execute("return document.getElementById('detail').textContent;").value_or(""),
              "");
    EXPECT_EQ(web->execute("return document.getElementById('retry').disabled;").value_or(true),
              false);
    ASSERT_EQ(launch_again(), 0);
    ASSERT_TRUE(eventually([] { return visible_on_screen(TITLE); }));
    painted_screenshot("launcher-error");
}

}  // namespace
}  // namespace mirt::e2e
