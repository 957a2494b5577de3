// The shell on its own (the shell harness program) driven through WebKitWebDriver: automation is
// let in only when asked for, and drives the main window's own view.

#include <thread>

#include "e2e/app/fixture.hpp"

namespace mirt::e2e {
namespace {

constexpr const char* WHOAMI = R"JS(
    const done = arguments[arguments.length - 1];
    window.__MIRT__.invoke('harness:whoami', { n: 1 }).then(done, (e) => done({ error: e }));)JS";

TEST_F(AppTest, DriverControlsTheMainWindowWhenAutomationIsAllowed) {
    auto app = launch(MIRT_SHELL_HARNESS, {}, "harness", {});
    auto session = drive();
    ASSERT_TRUE(session) << session.error() << "\n" << log_text("harness");
    WebDriver& web = **session;
    // The driver got the window the program made, on the embedded launcher page.
    EXPECT_EQ(web.current_url().value_or(""), "mirt://localhost/index.html");
    auto title = web.execute("return document.title;");
    ASSERT_TRUE(title) << title.error();
    EXPECT_EQ(*title, "Mirt");
    auto who = web.execute_async(WHOAMI);
    ASSERT_TRUE(who) << who.error();
    EXPECT_EQ(*who, Json::parse(R"({"window":"main","origin":"mirt://localhost","args":{"n":1}})"));
    EXPECT_TRUE(visible_on_screen("Mirt harness"));
    app.stop();
    EXPECT_EQ(app.wait(0ms), 0) << "SIGTERM ends the loop like a quit";
}

TEST_F(AppTest, DriverIsRefusedWithoutTheAutomationSwitch) {
    // The inspector server is there (WebKit's own switch), but no automation session opens.
    auto app = launch(MIRT_SHELL_HARNESS, {}, "harness", {.allow_automation = false});
    ASSERT_TRUE(x_window("Mirt harness")) << log_text("harness");
    auto session = drive(5s);
    EXPECT_FALSE(session);
    EXPECT_TRUE(app.running()) << "refusing the driver does not end the program";
}

TEST_F(AppTest, TrayIconOpensOnLeftClickAndItsMenuOnTheSecondary) {
    auto host = start_tray_host();
    auto app =
        launch(MIRT_SHELL_HARNESS, {}, "harness", {.allow_automation = false, .inspector = false});
    ASSERT_TRUE(click_tray_icon("harness-tray", 1)) << log_text("harness");
    ASSERT_TRUE(
        eventually([&] { return log_text("harness").find("tray: click") != std::string::npos; }));
    EXPECT_EQ(log_text("harness").find("tray: menu"), std::string::npos)
        << "left click opens no menu";
    // The secondary click opens the menu; the second item is the quit item.
    ASSERT_TRUE(click_tray_icon("harness-tray", 3));
    std::this_thread::sleep_for(500ms);
    xdotool({"key", "Down", "Down", "Return"});
    EXPECT_EQ(app.wait(10s), 0) << log_text("harness");
    EXPECT_NE(log_text("harness").find("tray: menu quit"), std::string::npos);
    EXPECT_EQ(log_text("harness").find("tray: menu open"), std::string::npos);
}

}  // namespace
}  // namespace mirt::e2e
