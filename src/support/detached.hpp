#pragma once
// Detached threads that are counted, so that tests can wait for every one of them to end
// before the objects they use go away. The application itself never waits for them.

#include <expected>
#include <functional>
#include <string>

namespace mirt::support {

// Runs `body` on a new detached thread; an exception escaping `body` is caught and dropped.
// Error: the system's text when the thread cannot be created.
std::expected<void, std::string> spawn_detached(std::function<void()> body);

// Test hook: blocks until no thread started by spawn_detached runs.
void wait_detached();

}  // namespace mirt::support
