// The entry of the executables, apart from the assembly so that tests linking the assembly need
// no platform backend.

#include <cstdio>
#include <cstdlib>

#include "mirt/assembly.hpp"
#include "mirt/config.hpp"
#include "platform/desktop.hpp"
#include "platform/shell.hpp"
#include "platform/system.hpp"
#include "support/log.hpp"

namespace mirt {

int run() {
    // The log exists before the shell, so what the shell reports while it is built is kept.
    log::init_in(platform::log_dir(config::IDENTIFIER));
    auto shell = platform::make_shell();
    auto desktop = platform::make_desktop();
    int code = run_with(*shell, *desktop);
    // The recorder, the sampler and a late update check have no stop signal and use the shell
    // and the desktop until the process ends: end it here, with no teardown running under them.
    std::fflush(nullptr);
    std::quick_exit(code);
}

}  // namespace mirt
