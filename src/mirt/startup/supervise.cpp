// Supervision of the running engine: an unexpected exit restarts it with backoff while the
// launcher page shows what happened, and a version on probation whose bundle keeps failing is
// rolled back to the bundle it replaced and remembered as bad. A start that fails for a reason
// that is not the bundle's (the port, the runtime, the log folder) is only tried again.

#include <fmt/format.h>

#include <condition_variable>
#include <thread>

#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/probation.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/engine_server.hpp"
#include "mirt/reasons.hpp"
#include "mirt/startup.hpp"
#include "mirt/startup/internal.hpp"
#include "mirt/windows.hpp"
#include "support/detached.hpp"
#include "support/log.hpp"

namespace mirt::startup {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

auto logger() {
    return log::get(log::STARTUP);
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// An engine exit seen while a boot or a switch held BOOTING, acted on when it ends.
struct HeldExit {
    engine_server::StartError failure;
    std::uint64_t generation;  // of the server that is down
};

}  // namespace

struct detail::Supervision {
    std::mutex mutex;
    std::optional<SupervisorClock> clock;
    // Consecutive unexpected exits and failed restarts since the last long healthy run.
    std::size_t failures = 0;
    std::optional<Clock::time_point> healthy_since;
    std::optional<Clock::time_point> probation_since;
    int probation_exits = 0;
    // Under the same mutex, "BOOTING is held, so keep the exit" and "release BOOTING, then look
    // for a kept exit" never interleave.
    std::optional<HeldExit> held_exit;
    // Bumped to cancel a waiting probation timer.
    std::uint64_t timer_generation = 0;
    std::condition_variable timer_changed;
};

namespace {

using detail::Supervision;

Supervision& state(const App& app) {
    return *app.launcher->supervision;
}

std::uint64_t server_generation(const App& app) {
    return app.server->SERVER.lock()->generation;
}

// No server was stored since the one of `generation` exited.
bool still_down(const App& app, std::uint64_t generation) {
    auto slot = app.server->SERVER.lock();
    return !slot->handle && slot->generation == generation;
}

Clock::time_point now_locked(const Supervision& s) {
    return s.clock ? s.clock->now() : Clock::now();
}

void sleep_for(const App& app, std::chrono::milliseconds delay) {
    std::function<void(std::chrono::milliseconds)> sleep;
    {
        std::lock_guard lock(state(app).mutex);
        if (state(app).clock) sleep = state(app).clock->sleep;
    }
    if (sleep) {
        sleep(delay);
    } else {
        std::this_thread::sleep_for(delay);
    }
}

// Wakes once the probation period has passed in real time and lets the (injected) clock
// decide; a newer probation or a reset cancels it.
void arm_probation_timer(const App& app) {
    std::uint64_t generation;
    {
        std::lock_guard lock(state(app).mutex);
        generation = ++state(app).timer_generation;
    }
    state(app).timer_changed.notify_all();
    std::thread([app, generation] {
        std::unique_lock lock(state(app).mutex);
        bool cancelled = state(app).timer_changed.wait_for(
            lock, PROBATION_PERIOD, [&] { return state(app).timer_generation != generation; });
        lock.unlock();
        if (!cancelled) (void)finish_probation_if_due(app);
    }).detach();
}

void start_probation_clock(const App& app) {
    {
        std::lock_guard lock(state(app).mutex);
        state(app).probation_since = now_locked(state(app));
        state(app).probation_exits = 0;
    }
    arm_probation_timer(app);
}

struct ExitDecision {
    bool roll_back = false;
    std::optional<bundle_manager::Probation> trial;  // when the running version is on one
};

// Counts the exit against the restart budget and, when the engine exited, the probation.
ExitDecision note_exit(const App& app, bool exited) {
    (void)finish_probation_if_due(app);
    auto trial = bundle_manager::probation();
    auto active = bundle_manager::active_bundle();
    std::lock_guard lock(state(app).mutex);
    auto& s = state(app);
    const auto t = now_locked(s);
    if (s.healthy_since && t - *s.healthy_since >= HEALTHY_RESET) s.failures = 0;
    s.healthy_since.reset();
    if (!s.probation_since || !trial || !active || active->version != trial->version) return {};
    return {exited && ++s.probation_exits >= PROBATION_EXITS, trial};
}

// The index of the next restart's delay, or none when the attempts are used up.
std::optional<std::size_t> take_attempt(const App& app) {
    std::lock_guard lock(state(app).mutex);
    if (state(app).failures >= RESTART_DELAYS.size()) return std::nullopt;
    return state(app).failures++;
}

void show_engine(const App& app) {
    auto url = detail::server_url();
    publish(app, Phase::ready, "Opening Mirt…");
    if (url) (void)windows::navigate_main_window(app, *url);
}

void give_up(const App& app, const engine_server::StartError& failure) {
    logger()->error("Mirt engine stopped: {}", failure.text);
    publish(app, Phase::error, "Mirt engine stopped", std::nullopt, failure.text, failure.reason());
}

constexpr std::string_view RESTARTING = "Mirt engine stopped; restarting…";

// The launcher shows why the start failed while the next try waits.
void report_retry(const App& app, std::string_view message,
                  const engine_server::StartError& failure) {
    logger()->warn("Mirt server did not start; trying again: {}", first_line(failure.text));
    publish(app, Phase::starting, std::string(message), std::nullopt, failure.text,
            failure.reason());
}

// The wait before the next try, or none when the tries are used up.
std::optional<std::chrono::milliseconds> next_delay(const App& app) {
    auto attempt = take_attempt(app);
    if (!attempt) return std::nullopt;
    return RESTART_DELAYS[*attempt];
}

void wait(const App& app, std::chrono::milliseconds delay) {
    if (delay > 0ms) sleep_for(app, delay);
}

// Restarts the active bundle through the normal start, waiting RESTART_DELAYS between tries.
void restart_with_backoff(const App& app, engine_server::StartError failure,
                          const std::optional<bundle_manager::Probation>& trial) {
    while (auto delay = next_delay(app)) {
        wait(app, *delay);
        auto bundle = bundle_manager::active_bundle();
        if (!bundle) {
            failure = {engine_server::StartFault::setup_failed, "no installed engine bundle"};
            continue;
        }
        auto started = start_supervised(app, *bundle);
        if (started) return show_engine(app);
        failure = started.error();
        // A version on probation that fails to start by its own fault goes back at once.
        if (detail::fails_its_probation(trial, *bundle, failure)) {
            if (roll_back(app, trial->version, trial->previous, failure)) {
                return show_engine(app);
            }
        } else {
            report_retry(app, RESTARTING, failure);
        }
    }
    give_up(app, failure);
}

// Runs with BOOTING held (`held`), and releases it when it returns.
void restart_after(const App& app, [[maybe_unused]] std::unique_ptr<detail::OperationHeld> held,
                   const engine_server::StartError& failure) {
    publish(app, Phase::starting, std::string(RESTARTING), std::nullopt, failure.text,
            failure.reason());
    (void)windows::navigate_main_window(app, LAUNCHER_PAGE);
    auto decision = note_exit(app, failure.fault == engine_server::StartFault::exited);
    if (decision.roll_back) {
        const auto& trial = *decision.trial;
        if (roll_back(app, trial.version, trial.previous, failure)) return show_engine(app);
    }
    restart_with_backoff(app, failure, decision.trial);
}

// The engine is down: restart it now, or once the boot or switch in progress ends.
void on_engine_down(const App& app, const HeldExit& down) {
    auto held = detail::OperationHeld::claim(app, [&] { state(app).held_exit = down; });
    if (held) restart_after(app, std::move(held), down.failure);
}

}  // namespace

Launcher::Launcher() : supervision(std::make_unique<detail::Supervision>()) {}

Launcher::~Launcher() = default;

void set_supervisor_clock_for_tests(const App& app, std::optional<SupervisorClock> clock) {
    std::lock_guard lock(state(app).mutex);
    state(app).clock = std::move(clock);
}

std::expected<void, engine_server::StartError> start_supervised(const App& app,
                                                                const Bundle& bundle) {
    auto started =
        app.server->start(bundle, [app](const std::string& status, std::uint64_t generation) {
            HeldExit down{{engine_server::StartFault::exited,
                           fmt::format("Mirt server exited ({}).", status)},
                          generation};
            (void)support::spawn_detached([app, down] { on_engine_down(app, down); });
        });
    if (started) {
        std::lock_guard lock(state(app).mutex);
        state(app).healthy_since = now_locked(state(app));
    }
    return started;
}

std::expected<Bundle, std::string> activate_on_probation(const App& app) {
    std::lock_guard op(app.launcher->PROBATION_OP);
    const bool replaces = bundle_manager::active_bundle().has_value();
    auto next = bundle_manager::activate_pending(*app.store);
    if (next && replaces) start_probation_clock(app);
    return next;
}

std::expected<void, std::string> roll_back(const App& app, const std::string& failed,
                                           const Bundle& previous,
                                           const engine_server::StartError& failure) {
    {
        std::lock_guard op(app.launcher->PROBATION_OP);
        // The probation may have passed (and pruned `previous`) since the caller looked.
        auto trial = bundle_manager::probation();
        if (!trial || trial->version != failed) {
            return std::unexpected(fmt::format("v{} is no longer on probation", failed));
        }
        if (auto set = bundle_manager::set_active(*app.store, previous); !set) {
            return std::unexpected(set.error());
        }
        if (auto marked = bundle_manager::mark_bad_version(*app.store, failed, failure.reason());
            !marked) {
            logger()->warn("could not record v{} as bad: {}", failed, marked.error());
        }
        bundle_manager::end_probation();
        std::lock_guard lock(state(app).mutex);
        state(app).probation_since.reset();
    }
    bundle_manager::set_update_reason(*app.store, reasons::ROLLED_BACK);
    logger()->warn("rolled back from v{} to v{}: {}", failed, previous.version,
                   first_line(failure.text));
    auto started = start_supervised(app, previous);
    if (!started) return std::unexpected(started.error().text);
    return {};
}

bool finish_probation_if_due(const App& app) {
    std::lock_guard op(app.launcher->PROBATION_OP);
    {
        std::lock_guard lock(state(app).mutex);
        auto& s = state(app);
        if (!s.probation_since || now_locked(s) - *s.probation_since < PROBATION_PERIOD) {
            return false;
        }
        s.probation_since.reset();
    }
    auto trial = bundle_manager::probation();
    bundle_manager::end_probation();
    if (trial) logger()->info("v{} passed its probation", trial->version);
    if (auto active = bundle_manager::active_bundle()) {
        bundle_manager::prune_inactive(*app.store, *active);
    }
    return true;
}

namespace detail {

std::expected<void, engine_server::StartError> start_with_backoff(const App& app,
                                                                  const Bundle& bundle) {
    for (;;) {
        auto started = start_supervised(app, bundle);
        if (started || started.error().bundle_at_fault()) return started;
        auto delay = next_delay(app);
        if (!delay) return started;
        report_retry(app, "Mirt couldn't start yet; trying again…", started.error());
        wait(app, *delay);
    }
}

std::unique_ptr<OperationHeld> OperationHeld::claim(const App& app,
                                                    const std::function<void()>& if_busy) {
    std::lock_guard lock(state(app).mutex);
    if (app.launcher->BOOTING.exchange(true, std::memory_order_acq_rel)) {
        if (if_busy) if_busy();
        return nullptr;
    }
    return std::unique_ptr<OperationHeld>(new OperationHeld(app));
}

OperationHeld::~OperationHeld() {
    std::optional<HeldExit> exit;
    {
        std::lock_guard lock(state(app_).mutex);
        exit = std::exchange(state(app_).held_exit, std::nullopt);
        app_.launcher->BOOTING.store(false, std::memory_order_release);
    }
    // An exit of the engine this operation replaced is none of its business.
    if (!exit || !still_down(app_, exit->generation)) return;
    (void)support::spawn_detached([app = app_, down = *exit] { on_engine_down(app, down); });
}

void restart_after_operation(const App& app, engine_server::StartError failure) {
    const auto generation = server_generation(app);
    std::lock_guard lock(state(app).mutex);
    state(app).held_exit = HeldExit{std::move(failure), generation};
}

void forget_failures(const App& app) {
    std::lock_guard lock(state(app).mutex);
    state(app).failures = 0;
}

bool on_probation(const std::optional<bundle_manager::Probation>& trial, const Bundle& bundle) {
    return trial && trial->version == bundle.version;
}

bool fails_its_probation(const std::optional<bundle_manager::Probation>& trial,
                         const Bundle& bundle, const engine_server::StartError& failure) {
    return on_probation(trial, bundle) && failure.bundle_at_fault();
}

void resume_probation(const App& app) {
    start_probation_clock(app);
}

void reset_supervision(const App& app) {
    {
        std::lock_guard lock(state(app).mutex);
        auto& s = state(app);
        s.failures = 0;
        s.healthy_since.reset();
        s.probation_since.reset();
        s.probation_exits = 0;
        s.held_exit.reset();
        ++s.timer_generation;
    }
    state(app).timer_changed.notify_all();
}

}  // namespace detail
}  // namespace mirt::startup
