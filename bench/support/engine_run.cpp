#include "support/engine_run.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/engine_server.hpp"
#include "support/http.hpp"
#include "support/measure.hpp"
#include "support/update_server.hpp"

namespace bench {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto LIMIT = 60s;

bool port_free() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(mirt::engine_server::SERVER_PORT);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return refused;
}

bool healthy(mirt::http::Client& client) {
    auto reply = client.get(mirt::engine_server::base_url() + "/api/health");
    if (!reply || reply->status != 200) return false;
    auto envelope = mirt::engine_server::parse_health_envelope(reply->body);
    return envelope && envelope->data.app == "mirt";
}

std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env = extra;
    for (const char* name : {"PATH", "HOME", "LANG"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

}  // namespace

void wait_port_free() {
    auto deadline = clock_type::now() + 10s;
    while (!port_free()) {
        if (clock_type::now() > deadline) fail("port 47340 stays taken");
        std::this_thread::sleep_for(20ms);
    }
}

void stop(mirt::support::ChildProcess& child) {
    child.signal(SIGTERM);
    for (int i = 0; i < 150 && !child.try_wait().value_or(std::nullopt); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    child.signal(SIGKILL);
    (void)child.wait();
}

Headless spawn_headless(const std::vector<std::string>& env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
    mirt::support::UniqueFd reader(out[0]);
    mirt::support::UniqueFd writer(out[1]);
    mirt::support::SpawnOptions options;
    options.program = std::string(MIRT_BIN_DIR) + "/mirt-headless";
    options.env = env;
    options.stdout_fd = writer.get();
    auto child = mirt::support::ChildProcess::spawn(options);
    if (!child) fail("cannot start mirt-headless");
    return {std::move(*child), std::move(reader)};
}

bool wait_for_line(Headless& headless, const char* text) {
    const auto start = clock_type::now();
    while (clock_type::now() - start < LIMIT) {
        if (read_line(headless.out.get(), 1000).find(text) != std::string::npos) return true;
        if (headless.child.try_wait().value_or(std::nullopt)) return false;
    }
    return false;
}

SeedSetup install_seed(const fs::path& dir) {
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    fs::path seed = fs::path(MIRT_BIN_DIR) / "resources" / "seed-bundle";
    std::string version;
    std::ifstream(seed / "version") >> version;
    auto archive = read_bytes(seed / "bundle.zip");
    mirt::bundle_manager::Store store;
    auto bundle = mirt::bundle_manager::install_zip(store.lock(), version, archive, true,
                                                    mirt::ignore_progress);
    if (!bundle) fail("install the seed bundle: " + bundle.error());
    auto data = mirt::bundle_manager::app_data_dir().value();
    return {*bundle,
            environment({"XDG_DATA_HOME=" + (dir / "data").string(),
                         "XDG_STATE_HOME=" + (dir / "state").string(), "NO_PROXY=*"}),
            environment({"HOSTNAME=127.0.0.1", "PORT=47340", "NODE_ENV=production",
                         "MIRT_HOME=" + data.string(), "MIRT_BUNDLE_VERSION=" + version})};
}

double boot_node(const fs::path& bundle_dir, const std::vector<std::string>& env) {
    mirt::support::SpawnOptions options;
    options.program = std::string(MIRT_BIN_DIR) + "/node";
    options.args = {"server.js"};
    options.cwd = bundle_dir;
    options.env = env;
    mirt::http::ClientOptions client_options;
    client_options.request_timeout = 500ms;
    client_options.use_proxy = false;
    auto client = mirt::http::Client::create(client_options);
    if (!client) fail(client.error());
    auto start = clock_type::now();
    auto child = mirt::support::ChildProcess::spawn(options);
    if (!child) fail("cannot start node");
    double took = -1;
    while (clock_type::now() - start < LIMIT) {
        if (healthy(*client)) {
            took = std::chrono::duration<double>(clock_type::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    stop(*child);
    if (took < 0) fail("the engine never answered its health check");
    return took;
}

void compare_with_node_boot(const Comparison& comparison, const SeedSetup& setup,
                            const std::function<double()>& measure) {
    wait_port_free();
    measure();  // warm-up
    std::vector<double> shell, node;
    int n = rounds(5);
    for (int i = 0; i < n; ++i) {
        wait_port_free();
        shell.push_back(measure());
        wait_port_free();
        node.push_back(boot_node(setup.bundle.dir, setup.node_env));
    }
    double difference = median(shell) - median(node);
    print_ratio(comparison.name, median(shell) / median(node));
    std::printf("  %s: %s\n", comparison.label.c_str(), describe_seconds(shell).c_str());
    std::printf("  node server.js to healthy: %s\n", describe_seconds(node).c_str());
    std::printf("  difference: %.3f s\n", difference);
    print_target(comparison.name + " difference in seconds", difference, comparison.target_s);
}

}  // namespace bench
