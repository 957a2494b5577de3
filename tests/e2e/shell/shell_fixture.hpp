#pragma once
// Runs the real GTK shell in the test process on a private X display. A test's scenario runs on
// a worker thread and drives the shell through its thread-safe interface while the main thread
// runs the event loop; pages report back through the IPC command "test:report".

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "e2e/x_tools.hpp"
#include "e2e/xvfb_harness.hpp"
#include "platform/shell.hpp"
#include "support/test_env.hpp"

namespace mirt::e2e {

using Json = platform::Json;
using test::CommandResult;
using test::eventually;
using namespace std::chrono_literals;

// Compares JSON values regardless of key order.
inline nlohmann::json plain(const Json& value) {
    return nlohmann::json::parse(value.dump());
}

// A script that calls each command in the page, in order, and reports how each call ended:
// {"results": [{"cmd", "value"} or {"cmd", "error"}, …]}. `calls` is a JavaScript array of
// [command, args] pairs.
inline std::string invoke_all(const std::string& calls) {
    return R"JS(
(async () => {
  const results = [];
  for (const [cmd, args] of )JS" +
           calls + R"JS() {
    try { results.push({ cmd, value: await window.__MIRT__.invoke(cmd, args) }); }
    catch (e) { results.push({ cmd, error: e }); }
  }
  window.__MIRT__.invoke('test:report', { results });
})();)JS";
}

struct IpcCall {
    platform::Caller caller;
    std::string command;
    Json args;
};

class ShellTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Installs the IPC handler that collects reports and passes other calls to `app`.
    void install_handler();

    // Runs the event loop while `scenario` runs on a worker thread; the loop ends when the
    // scenario returns. Returns the loop's exit code.
    int run(std::function<void()> scenario);

    // The application's part of the IPC handler, for commands other than "test:report".
    // Unset: every command is passed on to the shell.
    std::function<platform::Dispatch(const platform::Caller&, const std::string&, const Json&,
                                     const platform::Reply&)>
        app;

    // Answers close requests of windows opened from now on (unset: the window closes).
    std::function<bool(std::string_view)> on_close;

    // A window labelled `label` with this title on `url`; waits for its first finished load.
    void open_window(const std::string& label, const std::string& url, const std::string& title,
                     bool visible = false);
    // Runs a script in the page and waits for the next report it causes.
    std::optional<Json> report_of(const std::string& label, const std::string& script,
                                  std::chrono::milliseconds timeout = 15s);
    std::optional<Json> next_report(std::chrono::milliseconds timeout = 15s);
    // Waits until `count` finished loads of the window were seen.
    bool wait_loads(const std::string& label, std::size_t count,
                    std::chrono::milliseconds timeout = 15s);
    std::vector<IpcCall> calls();
    std::vector<std::pair<std::string, platform::PageLoad>> loads();

  public:
    static std::string page_url(const std::string& path, const std::string& host = "127.0.0.1");
    static std::string page_origin(const std::string& host = "127.0.0.1");

  protected:
    std::unique_ptr<platform::Shell> shell;
    static std::unique_ptr<test::XvfbSession> display;
    static std::unique_ptr<test::TempDir> home;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> reports_;
    std::size_t reports_taken_ = 0;
    std::vector<IpcCall> calls_;
    std::vector<std::pair<std::string, platform::PageLoad>> loads_;
    static std::unique_ptr<test::ChildProcess> pages_;
    static int pages_port_;
};

}  // namespace mirt::e2e
