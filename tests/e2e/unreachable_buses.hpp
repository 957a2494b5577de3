#pragma once
// Bus addresses nothing answers at: a desktop under test never asks the machine's real session
// or system bus.

#include "platform/linux/desktop/session_lock.hpp"

namespace mirt::test {

inline constexpr const char* NO_SESSION_BUS = "unix:path=/nonexistent/mirt-session-bus";
inline constexpr const char* NO_SYSTEM_BUS = "unix:path=/nonexistent/mirt-system-bus";

// The screen-lock reader's buses, both unreachable.
inline platform::x11::SessionLock::Options unreachable_lock_buses() {
    return {.session_bus = NO_SESSION_BUS, .system_bus = NO_SYSTEM_BUS};
}

}  // namespace mirt::test
