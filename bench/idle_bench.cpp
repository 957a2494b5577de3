// idle: CPU time of the shell process (`mirt`) while nobody uses the machine: on a private Xvfb
// display, the engine's page loaded in the (hidden) main window, no input. Measured first with
// recording off, then with recording switched on from the page the way a user does it, each over
// the same window of time. The ratio is recording on over recording off; the target is absolute:
// at most 0.2 % of one core with recording on. CPU time comes from /proc/PID/schedstat
// (nanoseconds on a CPU, every thread of the process); WebKit's helper processes are shown apart.
//
// The page is driven through WebKitWebDriver, which only development builds let in.
// BENCH_IDLE_SECS sets the measuring window (default 60).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <thread>

#include "e2e/app/process_tree.hpp"
#include "e2e/app/session_env.hpp"
#include "e2e/app/webdriver.hpp"
#include "e2e/xvfb_harness.hpp"
#include "support/measure.hpp"

namespace {

using namespace std::chrono_literals;
using mirt::test::ChildProcess;

constexpr const char* ENGINE_URL = "http://127.0.0.1:47340/";

// Nanoseconds this process has spent on a CPU, all threads; 0 once it is gone.
std::uint64_t cpu_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    std::uint64_t ns = 0;
    in >> ns;
    return ns;
}

struct Sample {
    std::uint64_t shell = 0, helpers = 0;
};

Sample sample(pid_t shell) {
    Sample s{cpu_ns(shell), 0};
    for (const auto& child : mirt::e2e::descendants(shell)) {
        if (child.command.find("WebKit") != std::string::npos) s.helpers += cpu_ns(child.pid);
    }
    return s;
}

struct Window {
    double shell_percent, helpers_percent;
};

Window measure(pid_t shell, std::chrono::seconds span) {
    Sample before = sample(shell);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    Sample after = sample(shell);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto percent = [&](std::uint64_t a, std::uint64_t b) { return (b - a) / 1e9 / seconds * 100; };
    return {percent(before.shell, after.shell), percent(before.helpers, after.helpers)};
}

template <class F>
bool wait_for(F condition, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

std::string tracking_state(mirt::e2e::WebDriver& web) {
    auto state = web.execute(
        "const s = document.getElementById('tracking-state');"
        "return s && !document.getElementById('tracking').disabled ? s.textContent : '';");
    return state && state->is_string() ? state->get<std::string>() : "";
}

struct Figures {
    Window off, on;
};

// Everything started here is stopped by the destructors on every path, failures included.
std::expected<Figures, std::string> measure_idle(std::chrono::seconds span) {
    auto display =
        mirt::test::XvfbSession::start({.window_manager = true, .screen = "1920x1080x24"});
    if (!display) return std::unexpected("Xvfb: " + display.error());
    auto bus = mirt::test::PrivateBus::start();
    if (!bus) return std::unexpected("message bus: " + bus.error());

    bench::ScratchDir home("idle");
    mirt::e2e::make_private_home(home.path());
    const int inspector = mirt::e2e::free_port();
    auto env = mirt::e2e::private_session_env(home.path(), (*display)->display(), (*bus)->address());
    // The page's recording switch is clicked through WebKitWebDriver, which only development
    // builds let in.
    env.emplace_back("MIRT_ALLOW_AUTOMATION", "1");
    env.emplace_back("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector));
    auto app = ChildProcess::spawn({std::string(MIRT_BIN_DIR) + "/mirt"},
                                   {.env = env, .output = home / "mirt.log", .fds = {}});
    if (!app) return std::unexpected("mirt: " + app.error());

    const int port = mirt::e2e::free_port();
    auto driver = ChildProcess::spawn({"WebKitWebDriver", "--port=" + std::to_string(port),
                                       "--target=127.0.0.1:" + std::to_string(inspector)},
                                      {.env = {{"DBUS_SESSION_BUS_ADDRESS", (*bus)->address()}},
                                       .output = home / "webdriver.log",
                                       .fds = {}});
    if (!driver) return std::unexpected("WebKitWebDriver: " + driver.error());
    mirt::e2e::WebDriver web(port);
    if (!wait_for([&] { return web.ready(); }, 10s)) {
        return std::unexpected("WebKitWebDriver did not answer");
    }
    if (!wait_for([&] { return web.new_session().has_value(); }, 30s)) {
        return std::unexpected("no WebDriver session with mirt (a development build is needed)");
    }
    if (!wait_for([&] { return web.current_url().value_or("") == ENGINE_URL; }, 90s)) {
        return std::unexpected("the engine page never loaded");
    }
    if (!wait_for([&] { return tracking_state(web) == "Off"; }, 30s)) {
        return std::unexpected("the page's recording switch never became usable");
    }

    Figures figures{};
    std::this_thread::sleep_for(5s);  // the page's first data loads settle
    figures.off = measure(app->pid(), span);
    (void)web.execute("document.getElementById('tracking').click(); return true;");
    if (!wait_for([&] { return tracking_state(web) == "On"; }, 10s)) {
        return std::unexpected("recording did not switch on");
    }
    std::this_thread::sleep_for(5s);
    figures.on = measure(app->pid(), span);
    (void)web.delete_session();
    driver->stop();
    app->stop(10s);
    return figures;
}

}  // namespace

int main() {
    const char* setting = std::getenv("BENCH_IDLE_SECS");
    auto span = std::chrono::seconds(std::max(1, std::atoi(setting ? setting : "60")));
    mirt::e2e::become_subreaper();
    auto figures = measure_idle(span);
    if (!figures) bench::fail(figures.error());
    auto [off, on] = *figures;
    bench::print_ratio("idle", off.shell_percent > 0 ? on.shell_percent / off.shell_percent : 0);
    std::printf("  mirt, recording on:  %.3f %% of one core over %lld s\n", on.shell_percent,
                static_cast<long long>(span.count()));
    std::printf("  mirt, recording off: %.3f %% of one core\n", off.shell_percent);
    std::printf("  WebKit helper processes: %.3f %% on, %.3f %% off\n", on.helpers_percent,
                off.helpers_percent);
    bench::print_target("mirt idle CPU in % of one core, recording on", on.shell_percent, 0.2);
    return 0;
}
