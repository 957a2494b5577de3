#pragma once
// The whole application on a private display: mirt with its real engine, driven through
// WebKitWebDriver (which the development build lets in on request), xdotool and screenshots.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "e2e/app/fixture.hpp"

namespace mirt::e2e {

constexpr const char* ENGINE_URL = "http://127.0.0.1:47340/";
constexpr const char* TITLE = "Mirt";

// Calls a command in the page; {"value": …} or {"error": text}.
constexpr const char* INVOKE = R"JS(
    const [cmd, done] = [arguments[0], arguments[arguments.length - 1]];
    if (!window.__MIRT__) { done({ error: 'no bridge' }); return; }
    window.__MIRT__.invoke(cmd, {}).then((value) => done({ value }), (error) => done({ error }));)JS";

inline bool engine_port_open() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(47340);
    bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return open;
}

inline std::size_t count_named(const std::vector<ProcessInfo>& processes,
                               const std::string& suffix) {
    return std::count_if(processes.begin(), processes.end(), [&](const ProcessInfo& p) {
        return p.command.size() >= suffix.size() &&
               p.command.compare(p.command.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
}

class MirtTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_FALSE(engine_port_open()) << "port 47340 is taken before the test";
    }

    // Launches mirt, connects the driver, and waits until the engine's page is shown.
    void start_on_engine() {
        app = launch(MIRT_APP, {}, "mirt", {});
        auto session = drive();
        ASSERT_TRUE(session) << session.error() << "\n" << log_text("mirt");
        web = std::move(*session);
        ASSERT_TRUE(eventually([&] { return web->current_url().value_or("") == ENGINE_URL; }, 60s))
            << "the engine was never shown: " << web->current_url().value_or("?") << "\n"
            << log_text("mirt");
    }

    // A second launch of the application: it hands over and ends.
    std::optional<int> launch_again() {
        auto second =
            launch(MIRT_APP, {}, "mirt-second", {.allow_automation = false, .inspector = false});
        return second.wait(20s);
    }

    // The engine's record of today, as its page reads it (GET /api/activity).
    Json activity() {
        auto data = web->execute_async(R"JS(
            const done = arguments[arguments.length - 1];
            fetch('/api/activity', { cache: 'no-store' })
              .then((r) => r.json()).then((b) => done(b.data), () => done(null));)JS");
        return data ? *data : Json();
    }

    Json invoke(const std::string& command) {
        auto result = web->execute_async(INVOKE, Json::array({command}));
        EXPECT_TRUE(result) << result.error();
        return result ? *result : Json();
    }

    // Waits until the page has drawn two frames since the window was mapped, then saves the
    // screen.
    std::filesystem::path painted_screenshot(const std::string& name) {
        auto drawn = web->execute_async(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
        EXPECT_TRUE(drawn) << drawn.error();
        // A window's first frame reaches the X server a little after the page drew it.
        std::this_thread::sleep_for(1500ms);
        return screenshot(name);
    }

    // The commands of the processes this test started that are still alive.
    std::string started_names() const {
        std::string names;
        for (const auto& p : started_processes()) names += " " + p.command;
        return names;
    }

    void TearDown() override {
        web.reset();
        AppTest::TearDown();
        app.stop();
        EXPECT_FALSE(engine_port_open()) << "the engine outlived the application";
    }

    test::ChildProcess app;
    std::unique_ptr<WebDriver> web;
};

}  // namespace mirt::e2e
