#pragma once

namespace mirt {

// Assembles the application on the platform this executable was linked with and runs its event
// loop until the application exits. Returns the process exit code.
int run();

}  // namespace mirt
