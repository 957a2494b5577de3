#include "app/stage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <thread>

#include "e2e/app/process_tree.hpp"
#include "e2e/app/session_env.hpp"
#include "e2e/x_tools.hpp"
#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/engine_server.hpp"
#include "support/http.hpp"
#include "support/update_server.hpp"

namespace bench::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mirt::test::ChildProcess;
using Clock = std::chrono::steady_clock;

const std::string ENGINE_URL = "http://127.0.0.1:47340/";

std::string waiting_page() {
    return "file://" + std::string(MIRT_SOURCE_DIR) + "/bench/bundle/wait.html";
}

// Chromium as a user on this machine runs it: root needs --no-sandbox, and nothing may reach
// out to the (closed) network.
std::vector<std::string> chromium_argv(const fs::path& profile) {
    return {"chromium",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--password-store=basic",
            "--user-data-dir=" + profile.string(),
            "--app=" + waiting_page()};
}

std::uint64_t cpu_ns(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    std::uint64_t ns = 0;
    in >> ns;
    return ns;
}

bool port_free() {
    mirt::http::ClientOptions options;
    options.request_timeout = 300ms;
    options.use_proxy = false;
    auto client = mirt::http::Client::create(options);
    return client && !client->get(ENGINE_URL + "bench/up.js");
}

std::string name_of_process(pid_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    return first;
}

// The peers' engine demands a token as Mirt's does; it is this run's, as for Mirt.
std::string peer_token() {
    auto token = mirt::engine_server::engine_token();
    if (!token) bench::fail("engine token: " + token.error());
    return *token;
}

bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

}  // namespace

std::string name_of(Kind kind) {
    switch (kind) {
        case Kind::mirt:
            return "mirt";
        case Kind::minibrowser:
            return "MiniBrowser + node";
        case Kind::chromium:
            return "chromium --app + node";
    }
    return "?";
}

namespace {

// The sum of the smaps_rollup fields (kB) whose names are given, in bytes.
std::uint64_t rollup_bytes(pid_t pid, std::initializer_list<std::string_view> fields) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    std::uint64_t sum = 0;
    while (std::getline(in, line)) {
        for (auto field : fields) {
            if (line.starts_with(field) && line.size() > field.size() &&
                line[field.size()] == ':') {
                sum += std::stoull(line.substr(field.size() + 1)) * 1024;
            }
        }
    }
    return sum;
}

// A benchmark that fails exits at once, past every destructor: whatever it started (the
// display, the bus, a contender's whole tree, handed to this subreaper) is ended here instead
// of being left running.
void end_descendants() {
    for (const auto& process : mirt::e2e::descendants(::getpid())) ::kill(process.pid, SIGKILL);
}

}  // namespace

std::uint64_t pss_bytes(pid_t pid) {
    return rollup_bytes(pid, {"Pss"});
}

std::uint64_t uss_bytes(pid_t pid) {
    return rollup_bytes(pid, {"Private_Clean", "Private_Dirty"});
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    std::ostringstream out;
    out.precision(2);
    out << std::fixed << "load average " << one << ", " << five << ", " << fifteen;
    return out.str();
}

std::expected<std::unique_ptr<Stage>, std::string> Stage::create(const std::string& tag) {
    static const bool cleanup_registered = std::atexit(end_descendants) == 0;
    (void)cleanup_registered;
    std::unique_ptr<Stage> stage(new Stage());
    stage->scratch_ = std::make_unique<ScratchDir>(tag);
    mirt::e2e::make_private_home(stage->home());
    auto display =
        mirt::test::XvfbSession::start({.window_manager = true, .screen = "1920x1080x24"});
    if (!display) return std::unexpected("Xvfb: " + display.error());
    stage->display_ = std::move(*display);
    auto bus = mirt::test::PrivateBus::start();
    if (!bus) return std::unexpected("message bus: " + bus.error());
    stage->bus_ = std::move(*bus);
    if (auto tray = stage->start_tray(); !tray) return std::unexpected(tray.error());
    if (auto installed = stage->install_bundle(); !installed)
        return std::unexpected(installed.error());
    fs::path fifo = stage->home() / "report.fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return std::unexpected("mkfifo failed");
    // Read and write: the FIFO never reports an end while writers come and go.
    stage->report_fd_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (stage->report_fd_ < 0) return std::unexpected("cannot open the report FIFO");
    return stage;
}

Stage::~Stage() {
    if (report_fd_ >= 0) ::close(report_fd_);
}

// A tray, as the desktops Mirt is made for have one: the StatusNotifierItem watcher on the
// session bus. Without it Mirt would open its window after 5 s, and "hidden" would be measured
// with the window on screen.
std::expected<void, std::string> Stage::start_tray() {
    auto watcher =
        mirt::e2e::start_tray_watcher(session_env(), bus_->address(), home() / "watcher.log");
    if (!watcher) return std::unexpected(watcher.error());
    tray_ = std::make_unique<ChildProcess>(std::move(*watcher));
    return {};
}

// The bundle installed and active in the private home, as after a first run: a warm start.
std::expected<void, std::string> Stage::install_bundle() {
    ::setenv("XDG_DATA_HOME", (home() / "data").c_str(), 1);
    std::ifstream(fs::path(MIRT_SOURCE_DIR) / "engine" / "version") >> bundle_version_;
    auto archive = read_bytes(MIRT_BENCH_BUNDLE);
    mirt::bundle_manager::Store store;
    auto bundle = mirt::bundle_manager::install_zip(store.lock(), bundle_version_, archive, true,
                                                    mirt::ignore_progress);
    if (!bundle) return std::unexpected("install the benchmark bundle: " + bundle.error());
    bundle_dir_ = bundle->dir;
    auto data = mirt::bundle_manager::app_data_dir();
    if (!data) return std::unexpected(data.error());
    engine_home_ = *data;
    return {};
}

mirt::test::EnvOverrides Stage::session_env() const {
    auto env = mirt::e2e::private_session_env(home(), display_->display(), bus_->address());
    env.emplace_back("MIRT_BENCH_REPORT", (home() / "report.fifo").string());
    env.emplace_back("NO_PROXY", "*");
    return env;
}

std::expected<ChildProcess, std::string> Stage::spawn(const std::vector<std::string>& argv,
                                                      const mirt::test::EnvOverrides& extra,
                                                      const std::string& log) {
    auto env = session_env();
    env.insert(env.end(), extra.begin(), extra.end());
    auto child = ChildProcess::spawn(argv, {.env = env, .output = home() / log, .fds = {}});
    if (!child) return std::unexpected(argv.front() + ": " + child.error());
    return child;
}

std::expected<Contender, std::string> Stage::start(Kind kind) {
    drain_reports();
    Contender contender(*this, kind);
    contender.started_ = Clock::now();
    if (kind == Kind::mirt) {
        auto app = spawn({std::string(MIRT_BIN_DIR) + "/mirt"}, {}, "mirt.log");
        if (!app) return std::unexpected(app.error());
        contender.processes_.push_back(std::move(*app));
        return contender;
    }
    // The engine as the shell would start it, and the browser at the same moment.
    auto node = spawn({std::string(MIRT_BIN_DIR) + "/node", (bundle_dir_ / "server.js").string()},
                      {{"HOSTNAME", "127.0.0.1"},
                       {"PORT", "47340"},
                       {"NODE_ENV", "production"},
                       {"MIRT_HOME", engine_home_.string()},
                       {"MIRT_BUNDLE_VERSION", bundle_version_},
                       {"MIRT_ENGINE_TOKEN", peer_token()},
                       {"MIRT_BENCH_PEER", "1"}},
                      "node.log");
    if (!node) return std::unexpected(node.error());
    auto browser =
        kind == Kind::minibrowser
            ? spawn({"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", waiting_page()}, {},
                    "minibrowser.log")
            : spawn(chromium_argv(home() / "chromium"), {}, "chromium.log");
    if (!browser) return std::unexpected(browser.error());
    contender.processes_.push_back(std::move(*browser));
    contender.processes_.push_back(std::move(*node));
    return contender;
}

std::expected<void, std::string> Stage::await_report(const std::string& line,
                                                     std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string other;
    while (Clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::string got = read_line(report_fd_, static_cast<int>(std::max<long>(1, left.count())));
        if (got == line) return {};
        if (!got.empty()) other = got;
    }
    return std::unexpected("no \"" + line + "\" from the page" +
                           (other.empty() ? std::string() : " (last report: " + other + ")"));
}

void Stage::drain_reports() {
    while (!read_line(report_fd_, 1).empty()) {
    }
}

Contender::~Contender() {
    if (!processes_.empty()) stop();
}

std::vector<pid_t> Contender::tree() const {
    std::vector<pid_t> pids;
    for (const auto& process : processes_) {
        if (process.pid() <= 0) continue;
        pids.push_back(process.pid());
        for (const auto& child : mirt::e2e::descendants(process.pid())) pids.push_back(child.pid);
    }
    return pids;
}

std::expected<double, std::string> Contender::wait_loaded(std::chrono::seconds limit) {
    auto loaded = stage_->await_report("loaded", limit);
    if (!loaded) return std::unexpected(name_of(kind_) + ": " + loaded.error());
    return std::chrono::duration<double>(Clock::now() - started_).count();
}

std::uint64_t Contender::pss_bytes() const {
    std::uint64_t sum = 0;
    for (pid_t pid : tree()) sum += app::pss_bytes(pid);
    return sum;
}

std::uint64_t Contender::uss_bytes() const {
    std::uint64_t sum = 0;
    for (pid_t pid : tree()) sum += app::uss_bytes(pid);
    return sum;
}

std::vector<std::pair<std::string, std::uint64_t>> Contender::pss_by_process() const {
    std::vector<std::pair<std::string, std::uint64_t>> found;
    for (const auto& process : processes_) {
        found.emplace_back(name_of_process(process.pid()), app::pss_bytes(process.pid()));
        for (const auto& child : mirt::e2e::descendants(process.pid())) {
            found.emplace_back(child.command, app::pss_bytes(child.pid));
        }
    }
    return found;
}

std::uint64_t Contender::main_cpu_ns() const {
    return cpu_ns(main_pid());
}

std::uint64_t Contender::helpers_cpu_ns() const {
    std::uint64_t sum = 0;
    for (pid_t pid : tree()) {
        if (pid != main_pid()) sum += cpu_ns(pid);
    }
    return sum;
}

std::expected<std::string, std::string> Contender::window_id() const {
    auto found = stage_->display().run(
        {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(main_pid())});
    if (!found) return std::unexpected(found.error());
    std::string id = found->output.substr(0, found->output.find('\n'));
    if (found->status != 0 || id.empty()) return std::unexpected("no visible window");
    return id;
}

std::expected<void, std::string> Contender::show() {
    if (kind_ == Kind::mirt) {
        auto again =
            mirt::test::run_command({std::string(MIRT_BIN_DIR) + "/mirt"}, stage_->session_env());
        if (!again || again->status != 0) return std::unexpected("the second launch failed");
    }
    if (!mirt::test::eventually([&] { return window_id().has_value(); }, 20s)) {
        return std::unexpected(name_of(kind_) + ": the window never showed");
    }
    return {};
}

std::expected<mirt::test::CommandResult, std::string> Contender::click_close(
    const std::string& id) const {
    auto geometry = stage_->display().run({"xdotool", "getwindowgeometry", "--shell", id});
    if (!geometry) return geometry;
    const int width = mirt::e2e::parse_geometry(geometry->output).width;
    if (width <= 0) return std::unexpected("no window geometry");
    return stage_->display().run(
        {"xdotool", "mousemove", "--window", id, std::to_string(width - 26), "21", "click", "1"});
}

std::expected<void, std::string> Contender::hide() {
    auto id = window_id();
    if (!id) return std::unexpected(name_of(kind_) + ": " + id.error());
    // No settings daemon runs: GTK's default layout puts mirt's window buttons on the right,
    // close last. Closing hides the window to the tray.
    auto done = kind_ == Kind::mirt
                    ? click_close(*id)
                    : stage_->display().run({"xdotool", "windowminimize", "--sync", *id});
    if (!done || done->status != 0) return std::unexpected(name_of(kind_) + ": xdotool failed");
    if (kind_ == Kind::mirt &&
        !mirt::test::eventually([&] { return !window_id().has_value(); }, 10s)) {
        return std::unexpected("mirt: closing did not hide the window");
    }
    return {};
}

std::expected<void, std::string> Contender::switch_recording_on() {
    if (kind_ != Kind::mirt) return std::unexpected("only mirt records");
    mirt::http::ClientOptions options;
    options.request_timeout = 5s;
    options.use_proxy = false;
    auto client = mirt::http::Client::create(options);
    if (!client) return std::unexpected(client.error());
    auto sent = client->post(ENGINE_URL + "bench/command", "record", "text/plain");
    if (!sent || sent->status != 204) return std::unexpected("the page is not listening");
    return stage_->await_report("recording on", 10s);
}

void Contender::stop() {
    const auto pids = tree();
    for (auto& process : processes_) process.stop(10s);
    processes_.clear();
    // Helpers left behind were handed to this process (a subreaper): end and reap them.
    for (pid_t pid : pids) {
        if (alive(pid)) ::kill(pid, SIGKILL);
        (void)::waitpid(pid, nullptr, WNOHANG);
    }
    for (int i = 0; i < 100 && !port_free(); ++i) std::this_thread::sleep_for(100ms);
    for (pid_t pid : pids) (void)::waitpid(pid, nullptr, WNOHANG);
}

}  // namespace bench::app
