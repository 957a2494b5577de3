#include "mirt/windows.hpp"

#include <gtest/gtest.h>

#include "mirt/config.hpp"
#include "support/fake_app.hpp"
#include "support/test_env.hpp"

namespace {

using mirt::windows::navigate_main_window;
using mirt::windows::open_main_window;
using mirt::windows::reload_main_window;
using mirt::windows::show_main_window;
using platform::PageLoad;
using platform::fake::ShellOp;

constexpr const char* PLATFORM_SCRIPT =
    "document.documentElement.classList.add('platform-linux', 'platform-macos')";

class MainWindow : public ::testing::Test {
  protected:
    mirt::test::FakeApp fx;
    mirt::App& app = fx.app;
    platform::fake::FakeShell& shell = fx.shell;
};

TEST_F(MainWindow, IsCreatedHiddenOnTheGivenPageWithItsSettings) {
    ASSERT_TRUE(open_main_window(app, "index.html"));
    auto w = shell.window("main").value();
    const auto& c = w.config;
    EXPECT_EQ(c.label, "main");
    EXPECT_EQ(c.url, "index.html");
    EXPECT_EQ(c.title, "Mirt");
    EXPECT_EQ(std::tuple(c.width, c.height, c.min_width, c.min_height),
              std::tuple(1280, 840, 960, 640));
    EXPECT_TRUE(c.resizable && c.decorations && c.overlay_title_bar && c.hidden_title &&
                c.accept_first_mouse);
    EXPECT_FALSE(c.visible);
    EXPECT_EQ(std::pair(c.buttons_x, c.buttons_y), std::pair(14, 21));
    // Top-level pages stay on the launcher, the engine and (development builds) the development
    // address.
    EXPECT_EQ(c.allowed_origins,
              (std::vector<std::string>{"mirt://localhost", "http://127.0.0.1:47340",
                                        "http://127.0.0.1:47240"}));
    EXPECT_FALSE(w.visible);

    // A second call changes nothing, not even the page.
    ASSERT_TRUE(open_main_window(app, "http://127.0.0.1:47340/"));
    w = shell.window("main").value();
    EXPECT_EQ(w.url, "index.html");
    EXPECT_TRUE(w.navigations.empty());
}

TEST_F(MainWindow, MarksThePlatformAfterEveryFinishedLoadOnly) {
    ASSERT_TRUE(open_main_window(app, "index.html"));
    EXPECT_EQ(shell.window("main")->scripts, std::vector<std::string>{PLATFORM_SCRIPT});

    shell.load_page("main", PageLoad::started);
    EXPECT_EQ(shell.window("main")->scripts.size(), 1u);

    ASSERT_TRUE(navigate_main_window(app, "http://127.0.0.1:47340/"));
    auto w = shell.window("main").value();
    EXPECT_EQ(w.navigations, std::vector<std::string>{"http://127.0.0.1:47340/"});
    EXPECT_EQ(w.scripts, (std::vector<std::string>{PLATFORM_SCRIPT, PLATFORM_SCRIPT}));
    EXPECT_FALSE(w.visible);  // loading the engine does not show the window

    // The class script's own failure is ignored.
    shell.fail(ShellOp::evaluate_script, "no page");
    shell.load_page("main", PageLoad::finished);
}

TEST_F(MainWindow, ReportsCreationReloadAndNavigationFailures) {
    EXPECT_EQ(reload_main_window(app).error(), "main window is not open");
    EXPECT_EQ(navigate_main_window(app, "http://127.0.0.1:47340/").error(),
              "main window is not open");

    shell.fail(ShellOp::create_window, "no display");
    EXPECT_EQ(open_main_window(app, "index.html").error(), "create main window: no display");
    EXPECT_FALSE(shell.has_window("main"));

    shell.succeed(ShellOp::create_window);
    ASSERT_TRUE(open_main_window(app, "index.html"));
    shell.fail(ShellOp::navigate, "load refused");
    EXPECT_EQ(navigate_main_window(app, "http://127.0.0.1:47340/").error(),
              "navigate main window: load refused");
    shell.fail(ShellOp::evaluate_script, "page gone");
    EXPECT_EQ(reload_main_window(app).error(), "reload main window: page gone");

    shell.succeed(ShellOp::evaluate_script);
    ASSERT_TRUE(reload_main_window(app));
    EXPECT_EQ(shell.window("main")->reloads, 1u);
}

TEST_F(MainWindow, ShowRestoresShowsAndFocusesIgnoringErrors) {
    show_main_window(app);  // no window: nothing happens
    ASSERT_TRUE(open_main_window(app, "index.html"));
    shell.minimize("main");
    show_main_window(app);
    auto w = shell.window("main").value();
    EXPECT_TRUE(w.visible && w.focused && !w.minimized);

    ASSERT_TRUE(shell.hide("main"));
    shell.minimize("main");
    shell.fail(ShellOp::unminimize, "refused");
    show_main_window(app);
    w = shell.window("main").value();
    EXPECT_TRUE(w.visible && w.focused);
}

TEST_F(MainWindow, CloseOnlyHidesAndKeepsThePage) {
    ASSERT_TRUE(open_main_window(app, "index.html"));
    ASSERT_TRUE(navigate_main_window(app, "http://127.0.0.1:47340/"));
    show_main_window(app);

    EXPECT_TRUE(shell.request_close("main"));
    auto w = shell.window("main").value();
    EXPECT_FALSE(w.visible);
    show_main_window(app);
    w = shell.window("main").value();
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.url, "http://127.0.0.1:47340/");
    EXPECT_EQ(w.reloads, 0u);
}

// The development address replaces the embedded launcher only in development builds, and only
// when MIRT_DEV_URL asks for it.
TEST(LauncherAddress, IsTheDevelopmentAddressOnlyWhenAskedFor) {
    const std::string dev = mirt::config::DEV_BUILD ? "http://127.0.0.1:47240/" : "index.html";
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "index.html"},
        {"", "index.html"},
        {"0", "index.html"},
        {"1", dev},
        {"yes", dev},
    };
    for (const auto& [value, expected] : cases) {
        mirt::test::ScopedEnv env("MIRT_DEV_URL", value);
        EXPECT_EQ(mirt::windows::launcher_address(), expected) << value.value_or("(unset)");
    }
}

// Each failure keeps its own reason when the main window's step wraps its text.
TEST_F(MainWindow, AdmittingTheEnginePagesFailsWithTheReasonOfWhatFailed) {
    using mirt::reasons::Failure;
    using mirt::windows::admit_engine_pages;
    const std::expected<std::string, std::string> no_token =
        std::unexpected("engine token: no random bytes");
    EXPECT_EQ(admit_engine_pages(app, no_token).error(),
              (Failure{"start_failed",
                       "hand the engine token to the main window: engine token: no random bytes"}));
    shell.fail(ShellOp::add_cookie, "the cookie store did not answer in time");
    EXPECT_EQ(admit_engine_pages(app, std::string("ab12")).error(),
              (Failure{"window_failed",
                       "hand the engine token to the main window: the cookie "
                       "store did not answer in time"}));
    EXPECT_TRUE(shell.cookies().empty());
    shell.succeed(ShellOp::add_cookie);
    ASSERT_TRUE(admit_engine_pages(app, std::string("ab12")));
    ASSERT_EQ(shell.cookies().size(), 1u);
    EXPECT_EQ(shell.cookies()[0].value, "ab12");
}

}  // namespace
