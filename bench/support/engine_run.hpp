#pragma once
// Running the engine for the boot-time benchmarks: the fixed port's state, stopping a child by
// its pid, the installed seed bundle with the environments of the shell and of a bare node, and
// the sample engine's own cold start as the peer figure.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mirt/bundle_manager/types.hpp"
#include "support/child_process.hpp"
#include "support/unique_fd.hpp"

namespace bench {

// Waits (10 s at most) until nothing accepts connections on port 47340.
void wait_port_free();
// SIGTERM, a grace period, then SIGKILL; the child is reaped.
void stop(mirt::support::ChildProcess& child);

inline constexpr const char* LISTENING = "Mirt server listening on http://127.0.0.1:47340";

// mirt-headless with its standard output on a pipe read here.
struct Headless {
    mirt::support::ChildProcess child;
    mirt::support::UniqueFd out;
};
Headless spawn_headless(const std::vector<std::string>& env);
// Reads its lines until one holds `text`; false when it ends or a minute passes first.
bool wait_for_line(Headless& headless, const char* text);

// The build's seed bundle installed as active under `dir`/data, and the environments that run
// it: mirt-headless's, and node's as the shell would give it.
struct SeedSetup {
    mirt::Bundle bundle;
    std::vector<std::string> shell_env;
    std::vector<std::string> node_env;
};
SeedSetup install_seed(const std::filesystem::path& dir);

// From spawning `node server.js` in the bundle to its first healthy answer, polled every 5 ms.
double boot_node(const std::filesystem::path& bundle_dir, const std::vector<std::string>& env);

// Alternates `measure` (after one warm-up) with the cold node start over the rounds, each on a
// free port, and prints the report: "ratio NAME", both series, their difference and its
// target in seconds.
struct Comparison {
    std::string name;
    std::string label;  // what `measure` times, for the report
    double target_s;
};
void compare_with_node_boot(const Comparison& comparison, const SeedSetup& setup,
                            const std::function<double()>& measure);

}  // namespace bench
