// boot: from starting mirt-headless on an installed bundle to its "Mirt server listening" line,
// against the sample engine's own boot: from starting `node server.js` (the same bundle, the
// same environment) to its first healthy answer on /api/health, polled every 5 ms. The
// difference is what the shell adds: its own start, port clearing, the runtime choice, the
// spawn, and the health polling interval.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "mirt/api_bridge.hpp"
#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "support/child_process.hpp"
#include "support/http.hpp"
#include "support/measure.hpp"
#include "support/update_server.hpp"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto LIMIT = 60s;

bool port_free() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(mirt::api_bridge::SERVER_PORT);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return refused;
}

void wait_port_free() {
    auto deadline = clock_type::now() + 10s;
    while (!port_free()) {
        if (clock_type::now() > deadline) bench::fail("port 47340 stays taken");
        std::this_thread::sleep_for(20ms);
    }
}

// Stops a child by its pid: SIGTERM, a grace period, then the ChildProcess kills and reaps it.
void stop(mirt::support::ChildProcess& child) {
    child.signal(SIGTERM);
    for (int i = 0; i < 150 && !child.try_wait().value_or(std::nullopt); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    child.signal(SIGKILL);
    (void)child.wait();
}

double boot_shell(const std::vector<std::string>& env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) bench::fail("pipe failed");
    mirt::support::SpawnOptions options;
    options.program = std::string(MIRT_BIN_DIR) + "/mirt-headless";
    options.env = env;
    options.stdout_fd = out[1];
    auto start = clock_type::now();
    auto child = mirt::support::ChildProcess::spawn(options);
    ::close(out[1]);
    if (!child) bench::fail("cannot start mirt-headless");
    double took = -1;
    while (clock_type::now() - start < LIMIT) {
        std::string line = bench::read_line(out[0], 1000);
        if (line.find("Mirt server listening on http://127.0.0.1:47340") != std::string::npos) {
            took = std::chrono::duration<double>(clock_type::now() - start).count();
            break;
        }
        if (child->try_wait().value_or(std::nullopt)) break;
    }
    ::close(out[0]);
    stop(*child);
    if (took < 0) bench::fail("mirt-headless never reported its server listening");
    return took;
}

bool healthy(mirt::http::Client& client) {
    auto reply = client.get(mirt::api_bridge::base_url() + "/api/health");
    if (!reply || reply->status != 200) return false;
    auto envelope = mirt::api_bridge::parse_health_envelope(reply->body);
    return envelope && envelope->data.app == "mirt";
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
    if (!client) bench::fail(client.error());
    auto start = clock_type::now();
    auto child = mirt::support::ChildProcess::spawn(options);
    if (!child) bench::fail("cannot start node");
    double took = -1;
    while (clock_type::now() - start < LIMIT) {
        if (healthy(*client)) {
            took = std::chrono::duration<double>(clock_type::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    stop(*child);
    if (took < 0) bench::fail("the engine never answered its health check");
    return took;
}

std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env = extra;
    for (const char* name : {"PATH", "HOME", "LANG"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

}  // namespace

int main() {
    bench::ScratchDir dir("boot");
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    fs::path seed = fs::path(MIRT_BIN_DIR) / "resources" / "seed-bundle";
    std::string version;
    std::ifstream(seed / "version") >> version;
    auto archive = bench::read_bytes(seed / "bundle.zip");
    auto bundle = mirt::bundle_manager::install_zip(version, archive, true, mirt::ignore_progress);
    if (!bundle) bench::fail("install the seed bundle: " + bundle.error());
    auto data = mirt::bundle_manager::app_data_dir().value();

    auto shell_env = environment({"XDG_DATA_HOME=" + (dir / "data").string(),
                                  "XDG_STATE_HOME=" + (dir / "state").string(), "NO_PROXY=*"});
    auto node_env = environment({"HOSTNAME=127.0.0.1", "PORT=47340", "NODE_ENV=production",
                                 "MIRT_HOME=" + data.string(), "MIRT_BUNDLE_VERSION=" + version});
    wait_port_free();
    boot_shell(shell_env);  // warm-up
    wait_port_free();
    boot_node(bundle->dir, node_env);

    std::vector<double> shell, node;
    int n = bench::rounds(5);
    for (int i = 0; i < n; ++i) {
        wait_port_free();
        shell.push_back(boot_shell(shell_env));
        wait_port_free();
        node.push_back(boot_node(bundle->dir, node_env));
    }
    double difference = bench::median(shell) - bench::median(node);
    bench::print_ratio("boot", bench::median(shell) / bench::median(node));
    std::printf("  mirt-headless to \"listening\": %s\n", bench::describe_seconds(shell).c_str());
    std::printf("  node server.js to healthy:    %s\n", bench::describe_seconds(node).c_str());
    std::printf("  difference: %.3f s\n", difference);
    bench::print_target("boot difference in seconds", difference, 0.25);
    return 0;
}
