// restart: from `kill -9` of the engine under mirt-headless to its next "Mirt server listening"
// line (the supervisor notices the exit, clears the port, spawns the same bundle and waits for
// its health), against the sample engine's own cold start: `node server.js` to its first
// healthy answer. The difference is what supervision adds to bringing an engine back.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/child_process.hpp"
#include "support/engine_run.hpp"
#include "support/measure.hpp"
#include "support/update_server.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto LIMIT = 60s;
constexpr const char* LISTENING = "Mirt server listening on http://127.0.0.1:47340";

// Reads lines until one holds `text`; false when the process ends or LIMIT passes first.
bool wait_for_line(int fd, mirt::support::ChildProcess& child, const char* text) {
    const auto start = clock_type::now();
    while (clock_type::now() - start < LIMIT) {
        if (bench::read_line(fd, 1000).find(text) != std::string::npos) return true;
        if (child.try_wait().value_or(std::nullopt)) return false;
    }
    return false;
}

// The child of `parent` whose command is node: the engine server.
pid_t engine_of(pid_t parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos || text.find("(node)") == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == parent) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

// One round: a fresh mirt-headless (so no earlier exit counts against the restart budget),
// its engine killed once it listens, and the time until it listens again.
double kill_to_healthy(const std::vector<std::string>& env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) bench::fail("pipe failed");
    mirt::support::SpawnOptions options;
    options.program = std::string(MIRT_BIN_DIR) + "/mirt-headless";
    options.env = env;
    options.stdout_fd = out[1];
    auto child = mirt::support::ChildProcess::spawn(options);
    ::close(out[1]);
    if (!child) bench::fail("cannot start mirt-headless");
    if (!wait_for_line(out[0], *child, LISTENING)) bench::fail("mirt-headless never listened");
    pid_t engine = engine_of(child->pid());
    if (engine <= 0) bench::fail("no engine process under mirt-headless");
    auto killed = clock_type::now();
    ::kill(engine, SIGKILL);
    bool back = wait_for_line(out[0], *child, LISTENING);
    double took = std::chrono::duration<double>(clock_type::now() - killed).count();
    ::close(out[0]);
    bench::stop(*child);
    if (!back) bench::fail("the engine did not come back after the kill");
    return took;
}

}  // namespace

int main() {
    bench::ScratchDir dir("restart");
    auto setup = bench::install_seed(dir.path());
    bench::wait_port_free();
    kill_to_healthy(setup.shell_env);  // warm-up

    std::vector<double> restart, node;
    int n = bench::rounds(5);
    for (int i = 0; i < n; ++i) {
        bench::wait_port_free();
        restart.push_back(kill_to_healthy(setup.shell_env));
        bench::wait_port_free();
        node.push_back(bench::boot_node(setup.bundle.dir, setup.node_env));
    }
    double difference = bench::median(restart) - bench::median(node);
    bench::print_ratio("restart", bench::median(restart) / bench::median(node));
    std::printf("  kill -9 to \"listening\" again: %s\n", bench::describe_seconds(restart).c_str());
    std::printf("  node server.js to healthy:     %s\n", bench::describe_seconds(node).c_str());
    std::printf("  difference: %.3f s\n", difference);
    bench::print_target("restart difference in seconds", difference, 0.5);
    return 0;
}
