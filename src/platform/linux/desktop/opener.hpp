#pragma once
// Runs the system's opener on one address and waits for it.

#include <string_view>

namespace platform::x11 {

// The opener gets the address as its only argument, with no shell in between. True when it ran
// and exited with status 0.
bool run_opener(std::string_view address);

}  // namespace platform::x11
