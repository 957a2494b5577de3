// The engine server against real Node.js servers on the fixed port.

#include "mirt/engine_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "mirt/bundle_manager/store.hpp"
#include "mirt/config.hpp"
#include "support/child_process.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/processes.hpp"
#include "support/test_env.hpp"
#include "support/unique_fd.hpp"

namespace {

using namespace std::chrono_literals;
namespace engine_server = mirt::engine_server;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using mirt::Bundle;
using mirt::support::ChildProcess;
using mirt::test::read_text;
using mirt::test::write_text;

// A server that answers the health check with `version_expr` (JavaScript) as bundleVersion,
// after running `prelude`. It records its pid in MIRT_HOME/server.pid.
std::string health_server(std::string_view version_expr, std::string_view prelude = "") {
    return fmt::format(R"(
const fs = require('fs');
fs.writeFileSync(process.env.MIRT_HOME + '/server.pid', String(process.pid));
{}
require('http').createServer((req, res) => {{
  res.writeHead(200, {{'content-type': 'application/json'}});
  res.end(JSON.stringify({{data: {{app: 'mirt', bundleVersion: {}}}}}));
}}).listen(Number(process.env.PORT), process.env.HOSTNAME, () => console.log('serving'));
)",
                       prelude, version_expr);
}

// A plain TCP listener on the port at `host`, outside the bridge's control.
std::string listener_script(bool ignore_sigterm, std::string_view host = "127.0.0.1") {
    return fmt::format(
        "{}require('net').createServer().listen({}, '{}', "
        "() => require('fs').writeFileSync(process.argv[1], 'ready'));",
        ignore_sigterm ? "process.on('SIGTERM', () => {});" : "", engine_server::SERVER_PORT, host);
}

// Runs a command as another local user (uid 65534) where the test may do so.
std::vector<std::string> as_other_user(std::vector<std::string> command) {
    std::vector<std::string> line = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    line.insert(line.end(), command.begin(), command.end());
    return line;
}
#define SKIP_UNLESS_ROOT() \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (uid 65534)"

// A client of the engine; with the run's token unless told otherwise.
mirt::http::Client client(bool with_token = true) {
    mirt::http::ClientOptions options;
    options.request_timeout = 5s;
    options.use_proxy = false;
    if (with_token) options.headers.push_back(engine_server::engine_authorization().value());
    return mirt::http::Client::create(options).value();
}

class EngineServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(engine_server::port_listeners().empty()) << "port 47340 is busy";
    }
    void TearDown() override {
        if (server_) server_->stop();
        EXPECT_TRUE(engine_server::port_listeners().empty()) << "a listener was left behind";
    }

    // The error text of a start; empty when it succeeded.
    std::string started(const Bundle& bundle) {
        auto result = server_->start(bundle);
        return result ? "" : result.error().text;
    }

    Bundle sample_engine() {
        fs::path dir = bundles_ / "0.1.0";
        fs::copy(fs::path(MIRT_SOURCE_DIR) / "engine", dir, fs::copy_options::recursive);
        fs::remove_all(dir / "test");
        return {"0.1.0", dir};
    }
    Bundle custom_engine(const std::string& version, const std::string& server_js) {
        fs::path dir = bundles_ / version;
        write_text(dir / "server.js", server_js);
        return {version, dir};
    }
    fs::path log_path() const { return home_.data_dir() / "logs" / "server.log"; }
    pid_t recorded_pid() const { return mirt::test::read_pid(home_.data_dir() / "server.pid"); }
    pid_t server_pid() {
        auto slot = server_->SERVER.lock();
        return slot->handle ? slot->handle->child.pid() : -1;
    }
    ChildProcess start_listener(bool ignore_sigterm, std::string_view host = "127.0.0.1",
                                bool other_user = false) {
        // Readable and writable for the other user too.
        auto dir = home_.root() / "listeners";
        fs::create_directories(dir);
        fs::permissions(home_.root(), fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(dir, fs::perms::all);
        auto ready = dir / fmt::format("listener-{}.ready", listeners_++);
        std::vector<std::string> command = {"node", "-e", listener_script(ignore_sigterm, host),
                                            ready.string()};
        auto child =
            other_user ? ChildProcess::spawn({.program = "setpriv", .args = as_other_user(command)})
                       : ChildProcess::spawn(
                             {.program = command[0], .args = {command.begin() + 1, command.end()}});
        EXPECT_TRUE(child);
        EXPECT_TRUE(mirt::test::wait_for([&] { return fs::exists(ready); }, 10s));
        return std::move(*child);
    }
    std::vector<std::string> warnings() const {
        return capture_.messages(spdlog::level::warn, mirt::log::ENGINE_SERVER);
    }

    mirt::test::IsolatedHome home_;
    mirt::test::TempDir bundles_;
    mirt::log::Capture capture_;
    int listeners_ = 0;
    std::shared_ptr<engine_server::EngineServer> server_ = engine_server::EngineServer::create();
};

TEST_F(EngineServer, StartsTheSampleEngineThatStoresIngestedRecordsAndStopsIt) {
    Bundle bundle = sample_engine();
    ASSERT_EQ(started(bundle), "");
    EXPECT_EQ(capture_.messages(spdlog::level::info, mirt::log::ENGINE_SERVER),
              (std::vector<std::string>{
                  fmt::format("starting Mirt server v0.1.0: {}/node {} (log {})", MIRT_BIN_DIR,
                              (bundle.dir / "server.js").string(), log_path().string()),
                  "Mirt server listening on http://127.0.0.1:47340"}));
    EXPECT_TRUE(warnings().empty());  // a free port: nothing signalled
    const pid_t pid = server_pid();
    ASSERT_TRUE(mirt::test::process_running(pid));

    const std::string record =
        R"({"window":{"timestamp":"2025-03-04T09:16:12.532+01:00","app":"TextEdit",)"
        R"("windowTitle":"Untitled","windowId":4711,"durationSeconds":15}})";
    auto posted =
        client().post(engine_server::base_url() + "/api/ingest", record, "application/json");
    ASSERT_TRUE(posted) << posted.error().text;
    EXPECT_EQ(posted->status, 201) << posted->body;
    auto day = client().get(engine_server::base_url() + "/api/activity?day=2025-03-04");
    ASSERT_TRUE(day) << day.error().text;
    auto windows = mirt::support::parse_json_strict(day->body).value()["data"]["windows"];
    ASSERT_EQ(windows.size(), 1u) << day->body;
    EXPECT_EQ(windows[0]["app"], "TextEdit");
    EXPECT_EQ(windows[0]["windowId"], 4711);
    // MIRT_HOME reached the server: the record lies in the app data directory.
    auto stored = home_.data_dir() / "engine" / "activity" / "2025-03-04.jsonl";
    EXPECT_NE(read_text(stored).find("\"windowTitle\":\"Untitled\""), std::string::npos);
    EXPECT_NE(read_text(log_path()).find("listening on http://127.0.0.1:47340"), std::string::npos);

    // Another child spawned meanwhile must not hold the server's input open.
    auto bystander = ChildProcess::spawn({.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(bystander);
    auto stopping = Clock::now();
    server_->stop();
    EXPECT_LT(Clock::now() - stopping, 1400ms) << "the server did not end with its input";
    EXPECT_FALSE(mirt::test::process_listed(pid));
    EXPECT_EQ(server_pid(), -1);
    server_->stop();  // a second stop finds nothing to do
    EXPECT_FALSE(client().get(engine_server::base_url() + "/api/health"));
}

TEST_F(EngineServer, ASupervisorThatEndsStopsItsServerAsStopDoes) {
    // Notes an exit through the end of its input; a killed server notes nothing.
    Bundle bundle = custom_engine(
        "1.0.0", health_server("process.env.MIRT_BUNDLE_VERSION",
                               "process.on('exit', () => "
                               "fs.writeFileSync(process.env.MIRT_HOME + '/ended', 'input'));"));
    ASSERT_EQ(started(bundle), "");
    const pid_t pid = server_pid();
    server_.reset();
    EXPECT_FALSE(mirt::test::process_listed(pid));
    EXPECT_EQ(read_text(home_.data_dir() / "ended"), "input");
}

TEST_F(EngineServer, StartingAgainReplacesTheRunningServer) {
    Bundle bundle = sample_engine();
    ASSERT_EQ(started(bundle), "");
    const pid_t first = server_pid();
    ASSERT_EQ(started(bundle), "");
    EXPECT_FALSE(mirt::test::process_listed(first));
    EXPECT_TRUE(mirt::test::process_running(server_pid()));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(EngineServer, LaunchesWithTheWrapperArgumentsAndEnvironment) {
    mirt::test::ScopedEnv bundle_id("__CFBundleIdentifier", "com.example");
    mirt::test::ScopedEnv xpc("XPC_SERVICE_NAME", "x");
    mirt::test::ScopedEnv encoding("__CF_USER_TEXT_ENCODING", "0x0:0:0");
    mirt::test::ScopedEnv node_env("NODE_ENV", "development");
    mirt::test::ScopedEnv kept("MIRT_TEST_KEPT", "yes");
    const char* dump = R"(fs.writeFileSync(process.env.MIRT_HOME + '/launch.json', JSON.stringify({
  execArgv: process.execArgv, script: process.argv[1], cwd: process.cwd(), env: process.env}));)";
    Bundle bundle = custom_engine("2.0.0", health_server("process.env.MIRT_BUNDLE_VERSION", dump));
    ASSERT_EQ(started(bundle), "");

    auto launch = mirt::support::parse_json_strict(read_text(home_.data_dir() / "launch.json"));
    ASSERT_TRUE(launch);
    auto& env = (*launch)["env"];
    EXPECT_EQ((*launch)["execArgv"],
              mirt::support::Json::array({"--eval", engine_server::SERVER_WRAPPER}));
    EXPECT_EQ((*launch)["script"], (bundle.dir / "server.js").string());
    EXPECT_EQ((*launch)["cwd"], bundle.dir.string());
    EXPECT_EQ(env["PATH"], engine_server::server_path(fs::path(MIRT_BIN_DIR) / "node"));
    EXPECT_EQ(env["HOSTNAME"], "127.0.0.1");
    EXPECT_EQ(env["PORT"], "47340");
    EXPECT_EQ(env["NODE_ENV"], "production");
    EXPECT_EQ(env["MIRT_HOME"], home_.data_dir().string());
    EXPECT_EQ(env["MIRT_BUNDLE_VERSION"], "2.0.0");
    EXPECT_EQ(env["MIRT_ENGINE_TOKEN"], engine_server::engine_token().value());
    EXPECT_EQ(env["MIRT_TEST_KEPT"], "yes");
    for (const char* removed :
         {"__CFBundleIdentifier", "XPC_SERVICE_NAME", "__CF_USER_TEXT_ENCODING"}) {
        EXPECT_FALSE(env.contains(removed)) << removed;
    }
}

TEST_F(EngineServer, ReportsAServerThatEndsDuringStartupWithItsLog) {
    std::string twenty_lines;
    std::string last_twelve;
    for (int i = 1; i <= 20; ++i) {
        twenty_lines += fmt::format("console.{}('line {}');", i % 2 ? "log" : "error", i);
        if (i >= 9) last_twelve += fmt::format("{}line {}", i > 9 ? "\n" : "", i);
    }
    const std::string full = fmt::format("\n\n(full log: {})", log_path().string());
    const std::string none = fmt::format("(no server output; see {})", log_path().string());
    struct Case {
        std::string server_js;
        std::string error;
    } cases[] = {
        {twenty_lines + "process.exit(3);",
         "Mirt server exited during startup (exit status: 3).\n\n" + last_twelve + full},
        {"process.exit(0);", "Mirt server exited during startup (exit status: 0).\n\n" + none},
        {"process.kill(process.pid, 'SIGKILL');",
         "Mirt server exited during startup (signal: 9 (SIGKILL)).\n\n" + none},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto result = server_->start(custom_engine(fmt::format("1.0.{}", n++), c.server_js));
        ASSERT_FALSE(result) << c.server_js;
        EXPECT_EQ(result.error().text, c.error);
        EXPECT_EQ(result.error().fault, engine_server::StartFault::exited);
        EXPECT_EQ(server_pid(), -1);
    }
}

TEST_F(EngineServer, WaitsThirtySecondsForAServerOfAnotherBundle) {
    auto started = Clock::now();
    auto result = server_->start(custom_engine("1.0.0", health_server("'9.9.9'")));
    auto elapsed = Clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text,
              "Mirt server did not respond within 30s.\n\nserving\n\n(full log: " +
                  log_path().string() + ")");
    EXPECT_EQ(result.error().fault, engine_server::StartFault::health_timeout);
    EXPECT_GE(elapsed, 30s);
    EXPECT_LT(elapsed, 36s);
    EXPECT_EQ(server_pid(), -1);
    EXPECT_FALSE(mirt::test::process_listed(recorded_pid()));
}

TEST_F(EngineServer, ServerWithoutABundleVersionIsNeverReady) {
    server_->SETTINGS.lock()->health_deadline = 2s;
    auto result = server_->start(custom_engine("1.0.0", health_server("undefined")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text,
              "Mirt server did not respond within 2s.\n\nserving\n\n(full log: " +
                  log_path().string() + ")");
    EXPECT_FALSE(mirt::test::process_listed(recorded_pid()));
}

TEST_F(EngineServer, ClearsTheListenersHoldingThePort) {
    struct Case {
        bool ignores_sigterm;
        std::vector<bool> forces;  // the warnings, in order
        int signal;                // that ended the listener
    } cases[] = {{false, {false}, SIGTERM}, {true, {false, true}, SIGKILL}};
    for (const auto& c : cases) {
        capture_.clear();
        ChildProcess listener = start_listener(c.ignores_sigterm);
        auto began = Clock::now();
        ASSERT_EQ(started(sample_engine()), "");
        std::vector<std::string> expected;
        for (bool force : c.forces) {
            expected.push_back(fmt::format(
                "port 47340 is held by pid [{}]; stopping it (force: {})", listener.pid(), force));
        }
        EXPECT_EQ(warnings(), expected);
        EXPECT_EQ(listener.wait().value().signal(), c.signal);
        if (c.ignores_sigterm) {
            EXPECT_GE(Clock::now() - began, 3s);
        }
        server_->stop();
        fs::remove_all(bundles_.path() / "0.1.0");
    }
}

TEST_F(EngineServer, FailsWhenAHolderOfThePortIsNotListed) {
    mirt::test::write_script(home_.root() / "blind-lsof", "#!/bin/sh\nexit 1\n");
    server_->SETTINGS.lock()->lsof_path = home_.root() / "blind-lsof";
    ChildProcess listener = start_listener(false);
    auto result = server_->start(sample_engine());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text,
              "Port 47340 is held by another process (pid []) that Mirt couldn't stop.");
    EXPECT_EQ(result.error().fault, engine_server::StartFault::port_taken);
    EXPECT_TRUE(warnings().empty());
    EXPECT_TRUE(mirt::test::process_running(listener.pid()));
    EXPECT_EQ(server_pid(), -1);
}

TEST_F(EngineServer, LeavesListenersThatAreNotItsOwnEnginesAlone) {
    // Each listener survives the start; only the one on the engine's own address blocks it.
    SKIP_UNLESS_ROOT();
    struct Case {
        const char* name;
        const char* host;
        bool blocks;
    } cases[] = {
        {"another user on another loopback address", "127.0.0.5", false},
        {"another user on the engine's address", "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        capture_.clear();
        ChildProcess listener = start_listener(false, c.host, true);
        auto result = server_->start(sample_engine());
        EXPECT_EQ(result.has_value(), !c.blocks) << c.name;
        if (c.blocks && !result) {
            EXPECT_EQ(result.error().text,
                      "Port 47340 is held by another process (pid []) that Mirt couldn't stop.")
                << c.name;
        }
        EXPECT_TRUE(warnings().empty()) << c.name;
        EXPECT_TRUE(mirt::test::process_running(listener.pid())) << c.name;
        server_->stop();
        listener.signal(SIGKILL);
        (void)listener.wait();
        fs::remove_all(bundles_.path() / "0.1.0");
    }
}

TEST_F(EngineServer, LeavesAListenerOfAnotherProgramAlone) {
    // This user's, on the engine's address, but not the runtime: listed, never signalled.
    auto ready = home_.root() / "perl.ready";
    auto listener = ChildProcess::spawn(
        {.program = "perl",
         .args = {"-MIO::Socket::INET", "-e",
                  "my $s = IO::Socket::INET->new(LocalAddr => '127.0.0.1:47340', Listen => 5, "
                  "ReuseAddr => 1) or die; open(my $f, '>', $ARGV[0]); close $f; sleep 60",
                  ready.string()}});
    ASSERT_TRUE(listener);
    ASSERT_TRUE(mirt::test::wait_for([&] { return fs::exists(ready); }, 10s));
    auto result = server_->start(sample_engine());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text,
              fmt::format("Port 47340 is held by another process (pid [{}]) that Mirt couldn't "
                          "stop.",
                          listener->pid()));
    EXPECT_TRUE(warnings().empty());
    EXPECT_TRUE(mirt::test::process_running(listener->pid()));
    listener->signal(SIGKILL);
    (void)listener->wait();
}

TEST_F(EngineServer, TheEngineServesItsRecordsOnlyWithThisRunsToken) {
    Bundle bundle = sample_engine();
    ASSERT_EQ(started(bundle), "");
    const std::string token = engine_server::engine_token().value();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string record =
        R"({"window":{"timestamp":"2025-03-04T09:16:12.532+01:00","app":"TextEdit",)"
        R"("windowTitle":"Secret plans","windowId":4711,"durationSeconds":15}})";
    ASSERT_EQ(client()
                  .post(engine_server::base_url() + "/api/ingest", record, "application/json")
                  ->status,
              201);
    auto without = client(false).get(engine_server::base_url() + "/api/activity?day=2025-03-04");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 401);
    EXPECT_EQ(without->body.find("Secret plans"), std::string::npos);
    EXPECT_EQ(client(false)
                  .post(engine_server::base_url() + "/api/ingest", record, "application/json")
                  ->status,
              401);
    // The token never reaches a log.
    for (auto level : {spdlog::level::info, spdlog::level::warn, spdlog::level::debug}) {
        for (const auto& line : capture_.messages(level, mirt::log::ENGINE_SERVER)) {
            EXPECT_EQ(line.find(token), std::string::npos) << line;
        }
    }
    EXPECT_EQ(read_text(log_path()).find(token), std::string::npos);
}

TEST_F(EngineServer, AnotherUserCanNeitherReadNorPostActivity) {
    SKIP_UNLESS_ROOT();
    ASSERT_EQ(started(sample_engine()), "");
    const std::string record =
        R"({"window":{"timestamp":"2025-03-04T09:16:12.532+01:00","app":"A",)"
        R"("windowTitle":"T","windowId":1,"durationSeconds":15}})";
    // What that user's own program would do: read the day, then post a record.
    const std::string script = fmt::format(R"(
const http = require('http');
const ask = (method, path, body) => new Promise((resolve) => {{
  const req = http.request({{host: '127.0.0.1', port: {}, method, path,
    headers: {{'content-type': 'application/json'}}}}, (res) => {{ res.resume(); resolve(res.statusCode); }});
  req.on('error', (e) => resolve(e.code));
  req.end(body);
}});
(async () => console.log(await ask('GET', '/api/activity?day=2025-03-04'),
                         await ask('POST', '/api/ingest', process.argv[1])))();
)",
                                           engine_server::SERVER_PORT);
    auto out = home_.root() / "other-user.out";
    mirt::support::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    auto other = ChildProcess::spawn({.program = "setpriv",
                                      .args = as_other_user({"node", "-e", script, record}),
                                      .stdout_fd = fd.get()});
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->wait().value().success());
    EXPECT_EQ(read_text(out), "401 401\n");
    EXPECT_FALSE(fs::exists(home_.data_dir() / "engine" / "activity" / "2025-03-04.jsonl"));
}

namespace {

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST_F(EngineServer, TheEngineGetsNoneOfOurDescriptorsAndOurFilesAreTheUsersAlone) {
    auto app_log = home_.root() / "state" / "logs" / "Mirt.log";
    mirt::log::init(app_log);
    ASSERT_TRUE(mirt::bundle_manager::write_active("0.1.0", bundles_.path() / "0.1.0"));
    Bundle bundle = sample_engine();
    ASSERT_EQ(started(bundle), "");
    std::vector<std::string> open_files;
    for (const auto& fd : fs::directory_iterator(fmt::format("/proc/{}/fd", server_pid()))) {
        std::error_code ec;
        open_files.push_back(fs::read_symlink(fd.path(), ec).string());
    }
    mirt::log::init(std::nullopt);
    EXPECT_EQ(std::ranges::count(open_files, app_log.string()), 0) << fmt::format("{}", open_files);
    EXPECT_EQ(std::ranges::count(open_files, log_path().string()), 0)
        << "the server writes to a pipe, not to its log";
    struct Case {
        fs::path path;
        unsigned mode;
    } cases[] = {
        {home_.data_dir(), 0700},
        {home_.data_dir() / "logs", 0700},
        {log_path(), 0600},
        {home_.data_dir() / "active.json", 0600},
        {app_log.parent_path(), 0700},
        {app_log, 0600},
    };
    for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
}

TEST_F(EngineServer, AChattyServerNeverGrowsItsLogPastTheLimit) {
    // 3 MiB of output before it answers, then a last line.
    Bundle bundle = custom_engine(
        "1.0.0", health_server("process.env.MIRT_BUNDLE_VERSION",
                               "for (let i = 0; i < 3072; i++) console.log('x'.repeat(1023));"
                               "console.log('the last line');"));
    ASSERT_EQ(started(bundle), "");
    ASSERT_TRUE(mirt::test::wait_for(
        [&] { return read_text(log_path()).find("the last line") != std::string::npos; }, 30s));
    EXPECT_LE(fs::file_size(log_path()), std::uintmax_t{1} << 20);
}

TEST_F(EngineServer, KillsAServerThatOutlivesItsInput) {
    // Makes the wrapper's exit at the end of input a no-op.
    Bundle bundle = custom_engine(
        "1.0.0", health_server("process.env.MIRT_BUNDLE_VERSION", "process.exit = () => {};"));
    ASSERT_EQ(started(bundle), "");
    const pid_t pid = server_pid();
    auto stopping = Clock::now();
    server_->stop();
    auto elapsed = Clock::now() - stopping;
    EXPECT_GE(elapsed, 1500ms);
    EXPECT_LT(elapsed, 3s);
    EXPECT_FALSE(mirt::test::process_listed(pid));
}

TEST_F(EngineServer, StopFromAnotherThreadEndsTheHealthWait) {
    server_->SETTINGS.lock()->health_deadline = 3s;
    Bundle bundle = custom_engine("1.0.0", health_server("'other'"));
    std::string error;
    std::thread starter([&] { error = started(bundle); });
    ASSERT_TRUE(mirt::test::wait_for(
        [&] { return recorded_pid() > 0 && recorded_pid() == server_pid(); }, 5s));
    const pid_t pid = recorded_pid();
    server_->stop();  // must not wait for the starter's lock
    EXPECT_FALSE(mirt::test::process_listed(pid));
    starter.join();
    EXPECT_TRUE(error.starts_with("Mirt server did not respond within 3s.\n\n")) << error;
    EXPECT_EQ(server_pid(), -1);
}

TEST_F(EngineServer, RunsAPrivateCopyOfARuntimeShippedInAnAppBundle) {
    auto macos = home_.root() / "Mirt.app" / "Contents" / "MacOS";
    // A small stand-in for the shipped binary that runs the real one.
    mirt::test::write_script(macos / "node",
                             fmt::format("#!/bin/sh\nexec {}/node \"$@\"\n", MIRT_BIN_DIR));
    server_->SETTINGS.lock()->current_exe = macos / "mirt";
    Bundle bundle = sample_engine();
    ASSERT_EQ(started(bundle), "");
    auto copy = home_.data_dir() / "runtime" / "node";
    EXPECT_EQ(capture_.messages(spdlog::level::info, mirt::log::ENGINE_SERVER).at(1),
              fmt::format("starting Mirt server v0.1.0: {} {} (log {})", copy.string(),
                          (bundle.dir / "server.js").string(), log_path().string()));
    EXPECT_EQ(read_text(copy), read_text(macos / "node"));
}

TEST_F(EngineServer, FallsBackToNodeOnPath) {
    server_->SETTINGS.lock()->current_exe = home_.root() / "no-runtime" / "mirt";
    Bundle bundle = sample_engine();
    ASSERT_EQ(started(bundle), "");
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{
                  "bundled Node.js runtime not found; falling back to `node` on PATH"}));
    EXPECT_EQ(capture_.messages(spdlog::level::info, mirt::log::ENGINE_SERVER).at(0),
              fmt::format("starting Mirt server v0.1.0: node {} (log {})",
                          (bundle.dir / "server.js").string(), log_path().string()));
}

TEST_F(EngineServer, ReportsARuntimeThatCannotBeRun) {
    auto bin = home_.root() / "bin";
    server_->SETTINGS.lock()->current_exe = bin / "mirt";
    auto failure = [&](std::string_view os_error) {
        return fmt::format(
            "Couldn't run the bundled Node.js runtime ({}): {}. Reinstall Mirt from {}.",
            (bin / "node").string(), os_error, mirt::config::DOWNLOAD_SITE);
    };
    write_text(bin / "node", "not a program");  // not executable
    EXPECT_EQ(started(sample_engine()), failure("Permission denied (os error 13)"));
    EXPECT_EQ(server_pid(), -1);

    // A bundle directory that is gone fails the spawn too.
    mirt::test::write_script(bin / "node", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(started({"9.0.0", bundles_ / "missing"}),
              failure("No such file or directory (os error 2)"));
    EXPECT_EQ(server_pid(), -1);
}

}  // namespace
