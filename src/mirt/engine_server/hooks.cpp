#include <mutex>

#include "mirt/engine_server.hpp"
#include "mirt/engine_server/internal.hpp"
#include "platform/listeners.hpp"
#include "platform/system.hpp"

namespace mirt::engine_server {
namespace {

struct Hooks {
    std::mutex mutex;
    std::optional<std::filesystem::path> lsof_path;
    std::optional<std::chrono::milliseconds> health_deadline;
    std::optional<std::filesystem::path> current_exe;
    platform::ListenerOwnership* ownership = nullptr;
};

Hooks& hooks() {
    static Hooks instance;
    return instance;
}

}  // namespace

namespace test_hooks {

void set_lsof_path(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(hooks().mutex);
    hooks().lsof_path = std::move(path);
}

void set_health_deadline(std::optional<std::chrono::milliseconds> deadline) {
    std::lock_guard lock(hooks().mutex);
    hooks().health_deadline = deadline;
}

void set_current_exe(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(hooks().mutex);
    hooks().current_exe = std::move(path);
}

void set_listener_ownership(platform::ListenerOwnership* ownership) {
    std::lock_guard lock(hooks().mutex);
    hooks().ownership = ownership;
}

}  // namespace test_hooks

namespace detail {

std::filesystem::path lsof_program() {
    std::lock_guard lock(hooks().mutex);
    return hooks().lsof_path.value_or(platform::lsof_path());
}

std::chrono::milliseconds health_deadline() {
    std::lock_guard lock(hooks().mutex);
    return hooks().health_deadline.value_or(HEALTH_DEADLINE);
}

std::optional<std::filesystem::path> current_exe() {
    {
        std::lock_guard lock(hooks().mutex);
        if (hooks().current_exe) return hooks().current_exe;
    }
    return platform::current_exe();
}

platform::ListenerOwnership& listener_ownership() {
    std::lock_guard lock(hooks().mutex);
    return hooks().ownership ? *hooks().ownership : platform::system_listener_ownership();
}

void reset_hooks() {
    std::lock_guard lock(hooks().mutex);
    hooks().ownership = nullptr;
    hooks().lsof_path.reset();
    hooks().health_deadline.reset();
    hooks().current_exe.reset();
}

}  // namespace detail
}  // namespace mirt::engine_server
