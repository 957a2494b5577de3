// boot: from starting mirt-headless on an installed bundle to its "Mirt server listening" line,
// against the sample engine's own boot: from starting `node server.js` (the same bundle, the
// same environment) to its first healthy answer on /api/health, polled every 5 ms. The
// difference is what the shell adds: its own start, port clearing, the runtime choice, the
// spawn, and the health polling interval.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "support/child_process.hpp"
#include "support/engine_run.hpp"
#include "support/measure.hpp"
#include "support/update_server.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto LIMIT = 60s;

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
    bench::stop(*child);
    if (took < 0) bench::fail("mirt-headless never reported its server listening");
    return took;
}

}  // namespace

int main() {
    bench::ScratchDir dir("boot");
    auto setup = bench::install_seed(dir.path());
    bench::wait_port_free();
    boot_shell(setup.shell_env);  // warm-up
    bench::wait_port_free();
    bench::boot_node(setup.bundle.dir, setup.node_env);

    std::vector<double> shell, node;
    int n = bench::rounds(5);
    for (int i = 0; i < n; ++i) {
        bench::wait_port_free();
        shell.push_back(boot_shell(setup.shell_env));
        bench::wait_port_free();
        node.push_back(bench::boot_node(setup.bundle.dir, setup.node_env));
    }
    double difference = bench::median(shell) - bench::median(node);
    bench::print_ratio("boot", bench::median(shell) / bench::median(node));
    std::printf("  mirt-headless to \"listening\": %s\n", bench::describe_seconds(shell).c_str());
    std::printf("  node server.js to healthy:    %s\n", bench::describe_seconds(node).c_str());
    std::printf("  difference: %.3f s\n", difference);
    bench::print_target("boot difference in seconds", difference, 0.25);
    return 0;
}
