#pragma once
// The boot sequence: choose or install an engine bundle, start the engine server, open it in
// the main window, then check for an update in the background. Its progress is the launcher
// status, published to the pages as "launcher://status"; a ready update is announced as
// "mirt://update-ready". Also the switch to a pending bundle on the pages' request.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mirt/app.hpp"
#include "mirt/bundle_manager/types.hpp"
#include "mirt/engine_server.hpp"
#include "mirt/reasons.hpp"
#include "mirt/startup/launcher.hpp"
#include "support/json.hpp"

namespace mirt::startup {

inline constexpr std::string_view STATUS_EVENT = "launcher://status";
inline constexpr std::string_view UPDATE_READY_EVENT = "mirt://update-ready";

std::string_view to_string(Phase phase);
// {"seq","phase","message","progress","detail","reason"}, every member present, in that order.
support::Json to_json(const LauncherStatus& status);

struct UpdateReady {
    std::string version;
};
// {"version": V}
support::Json to_json(const UpdateReady& ready);

// Starts a boot on its own thread unless one runs; returns at once.
void spawn_boot(const App& app);
// The sequence itself (boot thread only).
std::expected<void, reasons::Failure> boot(const App& app);
// Records a new status (seq + 1) and sends it to the pages; a failed send is ignored.
void publish(const App& app, Phase phase, std::string message,
             std::optional<double> progress = std::nullopt,
             std::optional<std::string> detail = std::nullopt,
             std::optional<std::string_view> reason = std::nullopt);
LauncherStatus launcher_status(const App& app);
// The shell's resource directory, or none when it has none (logged).
std::optional<std::filesystem::path> resource_dir(const App& app);

// What a bundle operation's progress shows on the launcher.
struct ProgressView {
    Phase phase;
    std::string message;
    std::optional<double> progress;

    bool operator==(const ProgressView&) const = default;
};
ProgressView progress_view(const Progress& progress);
// Whole megabytes (1048576 bytes), rounded to the nearest, ties to even.
std::uint64_t megabytes(std::uint64_t bytes);

// After a successful boot: stage a newer engine and announce it; failures are only logged.
void background_update_check(const App& app);

// Switches to the pending bundle now and reloads the main window; rolls back to the previous
// bundle when the new server fails. Errors: "Mirt is busy. Try again in a moment.", the bundle
// and server texts, "{}\n\nMirt {} is still running." after a rollback.
std::expected<void, std::string> apply_pending_update(const App& app);

// ---- Supervision of the running engine ------------------------------------------------------

// Waits before the restarts that follow consecutive unexpected exits (or failed restarts); when
// they are used up the launcher shows the failure with Retry. A run healthy this long resets
// the count.
inline constexpr std::array<std::chrono::seconds, 4> RESTART_DELAYS = {
    std::chrono::seconds(0), std::chrono::seconds(1), std::chrono::seconds(5),
    std::chrono::seconds(30)};
inline constexpr std::chrono::seconds HEALTHY_RESET{60};
// A version switched to stays on probation this long: its predecessor is kept, and a second
// unexpected exit (or a failed start) rolls back to it.
inline constexpr std::chrono::minutes PROBATION_PERIOD{10};
// Unexpected exits on probation that roll back.
inline constexpr int PROBATION_EXITS = 2;

inline constexpr std::string_view LAUNCHER_PAGE = "index.html";

// Time as supervision sees it; tests inject their own.
struct SupervisorClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
void set_supervisor_clock_for_tests(const App& app, std::optional<SupervisorClock> clock);

// The normal start (EngineServer::start) of `bundle`; once healthy, the engine is supervised:
// an unexpected exit restarts it with backoff, or rolls back a version on probation.
std::expected<void, engine_server::StartError> start_supervised(const App& app,
                                                                const Bundle& bundle);

// Activates the pending bundle and puts it on probation with the bundle it replaces as the way
// back (recorded on disk, so a restart of Mirt continues it).
std::expected<Bundle, std::string> activate_on_probation(const App& app);
// Rolls back from version `failed` to `previous`: activates it, records `failed` as bad, ends
// the probation, logs "rolled back from v{} to v{}: {}" and starts `previous`. Fails without a
// change when `failed` is no longer on probation.
std::expected<void, std::string> roll_back(const App& app, const std::string& failed,
                                           const Bundle& previous,
                                           const engine_server::StartError& failure);
// Ends a probation that has run its time (the old bundle is then pruned); true when it did.
// Beginning, ending and rolling back a probation never overlap.
bool finish_probation_if_due(const App& app);

// Waits until every boot thread has ended (tests).
void wait_for_boot_threads();

}  // namespace mirt::startup
