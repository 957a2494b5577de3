#include "e2e/app/fixture.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "e2e/app/session_env.hpp"

namespace mirt::e2e {

std::unique_ptr<test::XvfbSession> AppTest::display;
std::unique_ptr<test::PrivateBus> AppTest::bus;

void AppTest::SetUpTestSuite() {
    become_subreaper();
    auto private_bus = test::PrivateBus::start();
    ASSERT_TRUE(private_bus) << private_bus.error();
    bus = std::move(*private_bus);
    // Every helper started from here (the window manager, WebKitWebDriver, xdotool) uses the
    // private bus too: a GLib program without one autolaunches a session bus that outlives it.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    auto session = test::XvfbSession::start({.window_manager = true, .screen = "1920x1080x24"});
    ASSERT_TRUE(session) << session.error();
    display = std::move(*session);
    setenv("DISPLAY", display->display().c_str(), 1);
}

void AppTest::TearDownTestSuite() {
    display.reset();
    bus.reset();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void AppTest::SetUp() {
    home = std::make_unique<test::TempDir>();
    make_private_home(home->path());
    inspector_port = free_port();
    start_watcher();
    for (const auto& process : descendants(getpid())) baseline_.push_back(process.pid);
}

std::vector<ProcessInfo> AppTest::started_processes() const {
    std::vector<ProcessInfo> found;
    for (const auto& process : descendants(getpid())) {
        if (std::find(baseline_.begin(), baseline_.end(), process.pid) == baseline_.end()) {
            found.push_back(process);
        }
    }
    return found;
}

void AppTest::TearDown() {
    if (driver) driver->stop();
    driver.reset();
    stop_watcher();
}

void AppTest::start_watcher() {
    auto started = start_tray_watcher(environment({.allow_automation = false, .inspector = false}),
                                      bus->address(), *home / "watcher.log");
    ASSERT_TRUE(started) << started.error();
    watcher = std::move(*started);
}

void AppTest::stop_watcher() {
    if (watcher) watcher->stop();
    watcher.reset();
}

test::EnvOverrides AppTest::environment(Launch how) const {
    // A session bus of the test's own; without one, bus autolaunch would start daemons that
    // outlive the test.
    test::EnvOverrides env = private_session_env(home->path(), display->display(), bus->address());
    // Unset unless asked for, whatever this process has.
    using Value = std::optional<std::string>;
    env.emplace_back("MIRT_ALLOW_AUTOMATION", how.allow_automation ? Value("1") : std::nullopt);
    env.emplace_back(
        "WEBKIT_INSPECTOR_SERVER",
        how.inspector ? Value("127.0.0.1:" + std::to_string(inspector_port)) : std::nullopt);
    if (how.display) env.emplace_back("DISPLAY", how.display);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return env;
}

test::ChildProcess AppTest::launch(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& log_name, Launch how) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = test::ChildProcess::spawn(
        argv, {.env = environment(how), .output = *home / (log_name + ".log"), .fds = {}});
    if (!child) {
        ADD_FAILURE() << child.error();
        return {};
    }
    return std::move(*child);
}

std::expected<std::unique_ptr<WebDriver>, std::string> AppTest::drive(
    std::chrono::milliseconds patience) {
    int port = free_port();
    auto started =
        test::ChildProcess::spawn({"WebKitWebDriver", "--port=" + std::to_string(port),
                                   "--target=127.0.0.1:" + std::to_string(inspector_port)},
                                  {.env = {}, .output = *home / "webdriver.log", .fds = {}});
    if (!started) return std::unexpected(started.error());
    driver = std::move(*started);
    auto client = std::make_unique<WebDriver>(port);
    client->set_timeout(std::chrono::duration_cast<std::chrono::seconds>(patience) + 5s);
    if (!eventually([&] { return client->ready(); }, 10s)) {
        return std::unexpected("WebKitWebDriver did not answer");
    }
    // The program may still be starting its inspector server.
    std::string last;
    bool connected = eventually(
        [&] {
            auto session = client->new_session();
            if (!session) last = session.error();
            return session.has_value();
        },
        patience);
    if (!connected) return std::unexpected("no WebDriver session: " + last);
    return client;
}

test::ChildProcess AppTest::start_tray_host() {
    // An XEmbed tray: with a StatusNotifierItem watcher on the bus the icon would go there.
    stop_watcher();
    auto host = test::ChildProcess::spawn(
        {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
         "--SetDockType", "true", "--transparent", "false"},
        {.env = environment({.allow_automation = false, .inspector = false}),
         .output = *home / "trayer.log",
         .fds = {}});
    if (!host) {
        ADD_FAILURE() << host.error();
        return {};
    }
    return std::move(*host);
}

std::optional<std::string> AppTest::tray_icon_window(const std::string& id) {
    // GtkStatusIcon names its embedded window's class after the icon's name.
    std::string window;
    bool found = eventually([&] {
        auto out = xdotool({"search", "--onlyvisible", "--classname", "^" + id + "$"});
        window = out.output.substr(0, out.output.find('\n'));
        return out.status == 0 && !window.empty();
    });
    if (!found) return std::nullopt;
    return window;
}

bool AppTest::click_tray_icon(const std::string& id, int button) {
    auto window = tray_icon_window(id);
    if (!window) return false;
    return xdotool({"mousemove", "--window", *window, "10", "10", "click", std::to_string(button)})
               .status == 0;
}

std::string AppTest::log_text(const std::string& log_name) const {
    std::ifstream in(*home / (log_name + ".log"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path AppTest::screenshot(const std::string& name) const {
    auto dir = std::filesystem::current_path() / "e2e-screenshots";
    std::filesystem::create_directories(dir);
    auto file = dir / (name + ".png");
    auto taken = test::run_command({"import", "-window", "root", file.string()}, display->env());
    if (!taken || taken->status != 0) ADD_FAILURE() << "screenshot " << name << " failed";
    return file;
}

}  // namespace mirt::e2e
