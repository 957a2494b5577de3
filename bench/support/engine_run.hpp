#pragma once
// Running the engine for the boot-time benchmarks: the fixed port's state, stopping a child by
// its pid, the installed seed bundle with the environments of the shell and of a bare node, and
// the sample engine's own cold start as the peer figure.

#include <filesystem>
#include <string>
#include <vector>

#include "mirt/bundle_manager/types.hpp"
#include "support/child_process.hpp"

namespace bench {

// Waits (10 s at most) until nothing accepts connections on port 47340.
void wait_port_free();
// SIGTERM, a grace period, then SIGKILL; the child is reaped.
void stop(mirt::support::ChildProcess& child);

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

}  // namespace bench
