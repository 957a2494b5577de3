#pragma once
// The launcher's state, one per application: the status the launcher page shows, whether a boot
// (or a switch, or a restart) runs, and the supervision of the running engine.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/guarded_value.hpp"

namespace mirt::startup {

enum class Phase { checking, downloading, installing, starting, ready, error };

struct LauncherStatus {
    std::uint64_t seq = 0;
    Phase phase = Phase::checking;
    std::string message;
    std::optional<double> progress;
    std::optional<std::string> detail;
    // A reason code (mirt/reasons.hpp) when the status reports a failure or an engine stop.
    std::optional<std::string> reason;

    bool operator==(const LauncherStatus&) const = default;
};

namespace detail {
struct Supervision;
}

struct Launcher {
    Launcher();
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // The current launcher status; only the boot thread writes it.
    support::Guarded<LauncherStatus> STATUS;
    // True while a boot, a pending-update application or a restart runs; claimed only through
    // detail::OperationHeld.
    std::atomic<bool> BOOTING{false};
    // Serialises the changes of a probation: its beginning, its end with the prune that follows,
    // and a rollback. Taken before the store's BUNDLE_OP, never inside it.
    std::mutex PROBATION_OP;
    // Restart counts, the probation timer and an exit kept while BOOTING is held.
    std::unique_ptr<detail::Supervision> supervision;
};

}  // namespace mirt::startup
