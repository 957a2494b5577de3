// restart: from `kill -9` of the engine under mirt-headless to its next "Mirt server listening"
// line (the supervisor notices the exit, clears the port, spawns the same bundle and waits for
// its health), against the sample engine's own cold start: `node server.js` to its first
// healthy answer. The difference is what supervision adds to bringing an engine back.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/child_process.hpp"
#include "support/engine_run.hpp"
#include "support/measure.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// The child of `parent` whose command is node: the engine server.
pid_t engine_of(pid_t parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Only process folders: /proc/net/stat, for one, is a folder that cannot be read.
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos || text.find("(node)") == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

// One round: a fresh mirt-headless (so no earlier exit counts against the restart budget),
// its engine killed once it listens, and the time until it listens again.
double kill_to_healthy(const std::vector<std::string>& env) {
    auto headless = bench::spawn_headless(env);
    if (!bench::wait_for_line(headless, bench::LISTENING))
        bench::fail("mirt-headless never listened");
    pid_t engine = engine_of(headless.child.pid());
    if (engine <= 0) bench::fail("no engine process under mirt-headless");
    auto killed = clock_type::now();
    ::kill(engine, SIGKILL);
    bool back = bench::wait_for_line(headless, bench::LISTENING);
    double took = std::chrono::duration<double>(clock_type::now() - killed).count();
    bench::stop(headless.child);
    if (!back) bench::fail("the engine did not come back after the kill");
    return took;
}

}  // namespace

int main() {
    bench::ScratchDir dir("restart");
    auto setup = bench::install_seed(dir.path());
    bench::compare_with_node_boot({"restart", "kill -9 to \"listening\" again", 0.5}, setup,
                                  [&] { return kill_to_healthy(setup.shell_env); });
    return 0;
}
