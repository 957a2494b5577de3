#include "e2e/shell/shell_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace mirt::e2e {

std::unique_ptr<test::XvfbSession> ShellTest::display;
std::unique_ptr<test::TempDir> ShellTest::home;
std::unique_ptr<test::ChildProcess> ShellTest::pages_;
int ShellTest::pages_port_ = 0;

namespace {

// Starts the test page server; its first line of output is the port it listens on.
std::optional<std::pair<test::ChildProcess, int>> start_page_server() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    auto server = test::ChildProcess::spawn({MIRT_NODE, MIRT_E2E_PAGES "/server.js"},
                                            {.env = {}, .output = {}, .fds = {{fds[1], 1}}});
    ::close(fds[1]);
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (server && poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    if (!server || line.empty()) return std::nullopt;
    return std::pair{std::move(*server), std::atoi(line.c_str())};
}

}  // namespace

void ShellTest::SetUpTestSuite() {
    home = std::make_unique<test::TempDir>();
    for (const char* dir : {"home", "data", "cache", "config", "state", "runtime"}) {
        std::filesystem::create_directories(*home / dir);
    }
    std::filesystem::permissions(*home / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", (*home / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (*home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (*home / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (*home / "runtime").c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    auto session = test::XvfbSession::start({.window_manager = true, .screen = "1920x1080x24"});
    ASSERT_TRUE(session) << session.error();
    display = std::move(*session);
    setenv("DISPLAY", display->display().c_str(), 1);
    auto server = start_page_server();
    ASSERT_TRUE(server) << "the test page server did not start";
    pages_ = std::make_unique<test::ChildProcess>(std::move(server->first));
    pages_port_ = server->second;
}

void ShellTest::TearDownTestSuite() {
    pages_.reset();
    display.reset();
    home.reset();
}

void ShellTest::SetUp() {
    shell = platform::make_shell();
    install_handler();
}

void ShellTest::install_handler() {
    shell->set_ipc_handler([this](const platform::Caller& caller, const std::string& command,
                                  const Json& args, const platform::Reply& reply) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({caller, command, args});
        }
        if (command == "test:report") {
            {
                std::lock_guard lock(mutex_);
                reports_.push_back(args);
            }
            changed_.notify_all();
            reply(nullptr);
            return platform::Dispatch::handled;
        }
        return app ? app(caller, command, args, reply) : platform::Dispatch::not_handled;
    });
}

void ShellTest::TearDown() {
    shell.reset();
}

int ShellTest::run(std::function<void()> scenario) {
    std::thread worker;
    int code = shell->run(
        [&] {
            worker = std::thread([&] {
                scenario();
                shell->exit(0);
            });
        },
        nullptr);
    if (worker.joinable()) worker.join();
    return code;
}

void ShellTest::open_window(const std::string& label, const std::string& url,
                            const std::string& title, bool visible) {
    platform::WindowConfig config;
    config.label = label;
    config.url = url;
    config.title = title;
    config.width = 800;
    config.height = 600;
    config.min_width = 400;
    config.min_height = 300;
    config.visible = visible;
    config.overlay_title_bar = true;
    config.hidden_title = true;
    config.buttons_x = 14;
    config.buttons_y = 21;
    config.accept_first_mouse = true;
    platform::WindowHooks hooks;
    hooks.on_page_load = [this](std::string_view window, platform::PageLoad load) {
        {
            std::lock_guard lock(mutex_);
            loads_.emplace_back(std::string(window), load);
        }
        changed_.notify_all();
    };
    hooks.on_close_requested = on_close;
    auto created = shell->create_window(config, hooks);
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(wait_loads(label, 1)) << "no finished load of " << url;
}

std::optional<Json> ShellTest::next_report(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return reports_.size() > reports_taken_; })) {
        return std::nullopt;
    }
    return reports_[reports_taken_++];
}

std::optional<Json> ShellTest::report_of(const std::string& label, const std::string& script,
                                         std::chrono::milliseconds timeout) {
    auto ran = shell->evaluate_script(label, script);
    if (!ran) {
        ADD_FAILURE() << "script failed: " << ran.error();
        return std::nullopt;
    }
    return next_report(timeout);
}

bool ShellTest::wait_loads(const std::string& label, std::size_t count,
                           std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const auto& [window, load] : loads_) {
            if (window == label && load == platform::PageLoad::finished) ++seen;
        }
        return seen >= count;
    });
}

std::vector<IpcCall> ShellTest::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::pair<std::string, platform::PageLoad>> ShellTest::loads() {
    std::lock_guard lock(mutex_);
    return loads_;
}

std::string ShellTest::page_origin(const std::string& host) {
    return "http://" + host + ":" + std::to_string(pages_port_);
}

std::string ShellTest::page_url(const std::string& path, const std::string& host) {
    return page_origin(host) + "/" + path;
}

}  // namespace mirt::e2e
