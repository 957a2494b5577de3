#include "platform/linux/desktop/exit_hook.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform::x11 {
namespace {

// Never destroyed: it is used while the process exits.
struct Hooks {
    std::mutex mutex;
    std::map<const ExitHook*, std::function<void()>> pending;
};
Hooks& hooks() {
    static auto* instance = new Hooks;
    return *instance;
}

void run_hooks() {
    auto& all = hooks();
    std::lock_guard lock(all.mutex);
    for (auto& [owner, hook] : all.pending) {
        try {
            hook();
        } catch (...) {
            // Exiting anyway; the other hooks still run.
        }
    }
    all.pending.clear();
}

}  // namespace

ExitHook::ExitHook(std::function<void()> at_exit) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(run_hooks); });
    std::lock_guard lock(hooks().mutex);
    hooks().pending.emplace(this, std::move(at_exit));
}

ExitHook::~ExitHook() {
    std::lock_guard lock(hooks().mutex);
    hooks().pending.erase(this);
}

}  // namespace platform::x11
