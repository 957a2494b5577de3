#include "support/detached.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>

namespace mirt::support {
namespace {

struct Counter {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
};

Counter& counter() {
    static Counter* instance = new Counter();  // threads may still end during static teardown
    return *instance;
}

void finished() {
    auto& c = counter();
    std::lock_guard lock(c.mutex);
    if (--c.running == 0) c.idle.notify_all();
}

}  // namespace

std::expected<void, std::string> spawn_detached(std::function<void()> body) {
    auto& c = counter();
    {
        std::lock_guard lock(c.mutex);
        ++c.running;
    }
    try {
        std::thread([body = std::move(body)] {
            try {
                body();
            } catch (...) {
            }
            finished();
        }).detach();
    } catch (const std::system_error& e) {
        finished();
        return std::unexpected(std::string(e.what()));
    }
    return {};
}

void wait_detached() {
    auto& c = counter();
    std::unique_lock lock(c.mutex);
    c.idle.wait(lock, [&] { return c.running == 0; });
}

}  // namespace mirt::support
