#pragma once
// Runs a program built on the GTK shell (the shell harness, or mirt itself) as its own process on
// a private X display with a private home, and drives it from outside: WebKitWebDriver through
// the automation the program allows in development builds, xdotool, screenshots.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/app/process_tree.hpp"
#include "e2e/app/webdriver.hpp"
#include "e2e/x_tools.hpp"
#include "e2e/xvfb_harness.hpp"
#include "support/test_env.hpp"

namespace mirt::e2e {

using namespace std::chrono_literals;
using test::eventually;
using Json = nlohmann::json;

class AppTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    struct Launch {
        bool allow_automation = true;  // MIRT_ALLOW_AUTOMATION=1
        bool inspector = true;         // WebKit's inspector server, which WebKitWebDriver uses
        std::optional<std::string> display = std::nullopt;  // another DISPLAY than the test's
    };
    // The program's environment: the display, the private home and its XDG directories, and the
    // variables that let WebKitWebDriver in.
    test::EnvOverrides environment(Launch how) const;
    // Starts a program; its output goes to <home>/<log_name>.log.
    test::ChildProcess launch(const std::string& program, const std::vector<std::string>& args,
                              const std::string& log_name, Launch how);
    // Starts WebKitWebDriver for the launched program and opens a session.
    std::expected<std::unique_ptr<WebDriver>, std::string> drive(
        std::chrono::milliseconds patience = 20s);
    std::string log_text(const std::string& log_name) const;
    // A system tray host on the display (trayer), for tray icons to embed in; the session's
    // StatusNotifierItem watcher is stopped first.
    test::ChildProcess start_tray_host();
    // The XEmbed window of the tray icon whose name (the tray id) is `id`, once it is embedded.
    std::optional<std::string> tray_icon_window(const std::string& id);
    // Clicks the tray icon whose name (the tray id) is `id`, with this mouse button.
    bool click_tray_icon(const std::string& id, int button);
    // A StatusNotifierItem watcher on the private bus (Debian's status-notifier-watcher); every
    // test starts with one, as a desktop whose panel shows such items.
    void start_watcher();
    void stop_watcher();
    // Saves the screen under the build's test output directory; returns the file.
    std::filesystem::path screenshot(const std::string& name) const;

    // Processes started by this test (and their orphans) that are still alive, apart from the
    // display's.
    std::vector<ProcessInfo> started_processes() const;

    std::unique_ptr<test::TempDir> home;
    // Added to the environment of every program the test launches.
    test::EnvOverrides extra_env;
    int inspector_port = 0;
    std::optional<test::ChildProcess> driver;
    std::optional<test::ChildProcess> watcher;
    std::vector<pid_t> baseline_;
    static std::unique_ptr<test::XvfbSession> display;
    static std::unique_ptr<test::PrivateBus> bus;
};

}  // namespace mirt::e2e
