// Switching to the pending bundle on the pages' request, with a rollback when it fails.

#include <fmt/format.h>

#include "mirt/api_bridge.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/startup.hpp"
#include "mirt/windows.hpp"

namespace mirt::startup {
namespace {

// Clears BOOTING however the switch ends.
struct BootingHeld {
    BootingHeld() = default;
    BootingHeld(const BootingHeld&) = delete;
    BootingHeld& operator=(const BootingHeld&) = delete;
    ~BootingHeld() { BOOTING.store(false, std::memory_order_release); }
};

// The new server failed with `failure`: keep the new bundle offered and bring the previous back.
std::string roll_back(const Bundle& next, const std::optional<Bundle>& previous,
                      const std::string& failure) {
    if (!previous) return failure;
    (void)bundle_manager::set_pending(next);
    if (!bundle_manager::set_active(*previous)) return failure;
    if (!api_bridge::start(*previous)) return failure;
    return fmt::format("{}\n\nMirt {} is still running.", failure, previous->version);
}

}  // namespace

std::expected<void, std::string> apply_pending_update(const App& app) {
    if (BOOTING.exchange(true, std::memory_order_acq_rel)) {
        return std::unexpected("Mirt is busy. Try again in a moment.");
    }
    BootingHeld held;
    auto previous = bundle_manager::active_bundle();
    auto next = bundle_manager::activate_pending();
    if (!next) return std::unexpected(next.error());
    auto started = api_bridge::start(*next);
    if (!started) return std::unexpected(roll_back(*next, previous, started.error()));
    bundle_manager::prune_inactive(*next);
    return windows::reload_main_window(app);
}

}  // namespace mirt::startup
