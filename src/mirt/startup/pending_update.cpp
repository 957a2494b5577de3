// Switching to the pending bundle on the pages' request, with a rollback when it fails.

#include <fmt/format.h>

#include "mirt/api_bridge.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/startup.hpp"
#include "mirt/startup/internal.hpp"
#include "mirt/windows.hpp"

namespace mirt::startup {

std::expected<void, std::string> apply_pending_update(const App& app) {
    if (BOOTING.exchange(true, std::memory_order_acq_rel)) {
        return std::unexpected("Mirt is busy. Try again in a moment.");
    }
    detail::BootingHeld held;
    auto previous = bundle_manager::active_bundle();
    // The probation is recorded before the start, so a crash during it still finds the way back.
    auto next = activate_on_probation();
    if (!next) return std::unexpected(next.error());
    auto started = start_supervised(app, *next);
    if (!started) {
        // The new version goes back and is remembered as bad, so it is not offered again.
        if (!previous || !roll_back(app, next->version, *previous, started.error())) {
            return std::unexpected(started.error());
        }
        return std::unexpected(
            fmt::format("{}\n\nMirt {} is still running.", started.error(), previous->version));
    }
    bundle_manager::prune_inactive(*next);
    return windows::reload_main_window(app);
}

}  // namespace mirt::startup
