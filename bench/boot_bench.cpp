// boot: from starting mirt-headless on an installed bundle to its "Mirt server listening" line,
// against the sample engine's own boot: from starting `node server.js` (the same bundle, the
// same environment) to its first healthy answer on /api/health, polled every 5 ms. The
// difference is what the shell adds: its own start, port clearing, the runtime choice, the
// spawn, and the health polling interval.

#include <chrono>

#include "support/child_process.hpp"
#include "support/engine_run.hpp"
#include "support/measure.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double boot_shell(const std::vector<std::string>& env) {
    auto start = clock_type::now();
    auto headless = bench::spawn_headless(env);
    bool listening = bench::wait_for_line(headless, bench::LISTENING);
    double took = std::chrono::duration<double>(clock_type::now() - start).count();
    bench::stop(headless.child);
    if (!listening) bench::fail("mirt-headless never reported its server listening");
    return took;
}

}  // namespace

int main() {
    bench::ScratchDir dir("boot");
    auto setup = bench::install_seed(dir.path());
    bench::compare_with_node_boot({"boot", "mirt-headless to \"listening\"", 0.25}, setup,
                                  [&] { return boot_shell(setup.shell_env); });
    return 0;
}
