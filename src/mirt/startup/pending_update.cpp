// Switching to the pending bundle on the pages' request, with a rollback when it fails.

#include <fmt/format.h>

#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/engine_server.hpp"
#include "mirt/startup.hpp"
#include "mirt/startup/internal.hpp"
#include "mirt/windows.hpp"

namespace mirt::startup {

std::expected<void, std::string> apply_pending_update(const App& app) {
    auto held = detail::OperationHeld::claim(app);
    if (!held) return std::unexpected("Mirt is busy. Try again in a moment.");
    auto previous = bundle_manager::active_bundle();
    // The probation is recorded before the start, so a crash during it still finds the way back.
    auto next = activate_on_probation(app);
    if (!next) return std::unexpected(next.error());
    auto started = start_supervised(app, *next);
    if (!started) {
        const auto& failure = started.error();
        // Not the new version's fault (the port, the runtime): it stays on probation and is
        // started again with the usual backoff once the switch has ended.
        if (!failure.bundle_at_fault()) {
            detail::restart_after_operation(app, failure);
            return std::unexpected(failure.text);
        }
        // The new version goes back and is remembered as bad, so it is not offered again.
        if (!previous || !roll_back(app, next->version, *previous, failure)) {
            return std::unexpected(failure.text);
        }
        return std::unexpected(
            fmt::format("{}\n\nMirt {} is still running.", failure.text, previous->version));
    }
    bundle_manager::prune_inactive(*app.store, *next);
    return windows::reload_main_window(app);
}

}  // namespace mirt::startup
