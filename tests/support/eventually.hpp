#pragma once
// Waiting for something that happens on another thread or in another process.

#include <chrono>
#include <thread>

namespace mirt::test {

// Polls `condition` until it holds or `timeout` passes; its last answer.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace mirt::test
