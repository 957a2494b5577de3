// Supervision of the running engine: an unexpected exit restarts it with backoff while the
// launcher page shows what happened, and a version on probation that keeps failing is rolled
// back to the bundle it replaced and remembered as bad.

#include <fmt/format.h>

#include <condition_variable>
#include <thread>

#include "mirt/api_bridge.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/probation.hpp"
#include "mirt/bundle_manager/store.hpp"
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

struct Supervision {
    std::mutex mutex;
    std::optional<SupervisorClock> clock;
    // Consecutive unexpected exits and failed restarts since the last long healthy run.
    std::size_t failures = 0;
    std::optional<Clock::time_point> healthy_since;
    std::optional<Clock::time_point> probation_since;
    int probation_exits = 0;
    // Bumped to cancel a waiting probation timer.
    std::uint64_t timer_generation = 0;
    std::condition_variable timer_changed;
};

Supervision& state() {
    static Supervision instance;
    return instance;
}

// Serialises the changes of a probation: its beginning, its end with the prune that follows, and
// a rollback. Taken before BUNDLE_OP, never inside it.
std::mutex PROBATION_OP;

Clock::time_point now_locked(const Supervision& s) {
    return s.clock ? s.clock->now() : Clock::now();
}

void sleep_for(std::chrono::milliseconds delay) {
    std::function<void(std::chrono::milliseconds)> sleep;
    {
        std::lock_guard lock(state().mutex);
        if (state().clock) sleep = state().clock->sleep;
    }
    if (sleep) {
        sleep(delay);
    } else {
        std::this_thread::sleep_for(delay);
    }
}

// Wakes once the probation period has passed in real time and lets the (injected) clock
// decide; a newer probation or a reset cancels it.
void arm_probation_timer() {
    std::uint64_t generation;
    {
        std::lock_guard lock(state().mutex);
        generation = ++state().timer_generation;
    }
    state().timer_changed.notify_all();
    std::thread([generation] {
        std::unique_lock lock(state().mutex);
        bool cancelled = state().timer_changed.wait_for(lock, PROBATION_PERIOD, [generation] {
            return state().timer_generation != generation;
        });
        lock.unlock();
        if (!cancelled) (void)finish_probation_if_due();
    }).detach();
}

void start_probation_clock() {
    {
        std::lock_guard lock(state().mutex);
        state().probation_since = now_locked(state());
        state().probation_exits = 0;
    }
    arm_probation_timer();
}

struct ExitDecision {
    bool roll_back = false;
    std::optional<bundle_manager::Probation> trial;  // when the running version is on one
};

// Counts the exit against the restart budget and the probation.
ExitDecision note_exit() {
    (void)finish_probation_if_due();
    auto trial = bundle_manager::probation();
    auto active = bundle_manager::active_bundle();
    std::lock_guard lock(state().mutex);
    auto& s = state();
    const auto t = now_locked(s);
    if (s.healthy_since && t - *s.healthy_since >= HEALTHY_RESET) s.failures = 0;
    s.healthy_since.reset();
    if (!s.probation_since || !trial || !active || active->version != trial->version) return {};
    return {++s.probation_exits >= PROBATION_EXITS, trial};
}

// The index of the next restart's delay, or none when the attempts are used up.
std::optional<std::size_t> take_attempt() {
    std::lock_guard lock(state().mutex);
    if (state().failures >= RESTART_DELAYS.size()) return std::nullopt;
    return state().failures++;
}

void show_engine(const App& app) {
    auto url = detail::server_url();
    publish(app, Phase::ready, "Opening Mirt…");
    if (url) (void)windows::navigate_main_window(app, *url);
}

void give_up(const App& app, const std::string& failure) {
    logger()->error("Mirt engine stopped: {}", failure);
    publish(app, Phase::error, "Mirt engine stopped", std::nullopt, failure,
            reasons::classify(failure));
}

// Restarts the active bundle through the normal start, waiting RESTART_DELAYS between tries.
void restart_with_backoff(const App& app, std::string failure,
                          const std::optional<bundle_manager::Probation>& trial) {
    for (;;) {
        auto attempt = take_attempt();
        if (!attempt) return give_up(app, failure);
        if (RESTART_DELAYS[*attempt] > 0s) sleep_for(RESTART_DELAYS[*attempt]);
        auto bundle = bundle_manager::active_bundle();
        if (!bundle) {
            failure = "no installed engine bundle";
            continue;
        }
        auto started = start_supervised(app, *bundle);
        if (started) return show_engine(app);
        failure = started.error();
        // A version on probation that fails to start goes back at once.
        if (trial && bundle->version == trial->version) {
            if (roll_back(app, trial->version, trial->previous, failure)) return show_engine(app);
        }
    }
}

void restart_after_exit(const App& app, const std::string& status) {
    // A boot or a switch in progress replaces the engine anyway.
    if (BOOTING.exchange(true, std::memory_order_acq_rel)) return;
    detail::BootingHeld held;
    std::string failure = fmt::format("Mirt server exited ({}).", status);
    publish(app, Phase::starting, "Mirt engine stopped; restarting…", std::nullopt, failure,
            reasons::ENGINE_EXITED);
    (void)windows::navigate_main_window(app, LAUNCHER_PAGE);
    auto decision = note_exit();
    if (decision.roll_back) {
        const auto& trial = *decision.trial;
        if (roll_back(app, trial.version, trial.previous, failure)) return show_engine(app);
    }
    restart_with_backoff(app, failure, decision.trial);
}

}  // namespace

void set_supervisor_clock_for_tests(std::optional<SupervisorClock> clock) {
    std::lock_guard lock(state().mutex);
    state().clock = std::move(clock);
}

std::expected<void, std::string> start_supervised(const App& app, const Bundle& bundle) {
    api_bridge::set_exit_listener([app](const std::string& status) {
        (void)support::spawn_detached([app, status] { restart_after_exit(app, status); });
    });
    auto started = api_bridge::start(bundle);
    if (started) {
        std::lock_guard lock(state().mutex);
        state().healthy_since = now_locked(state());
    }
    return started;
}

std::expected<Bundle, std::string> activate_on_probation() {
    std::lock_guard op(PROBATION_OP);
    const bool replaces = bundle_manager::active_bundle().has_value();
    auto next = bundle_manager::activate_pending();
    if (next && replaces) start_probation_clock();
    return next;
}

std::expected<void, std::string> roll_back(const App& app, const std::string& failed,
                                           const Bundle& previous, const std::string& failure) {
    {
        std::lock_guard op(PROBATION_OP);
        // The probation may have passed (and pruned `previous`) since the caller looked.
        auto trial = bundle_manager::probation();
        if (!trial || trial->version != failed) {
            return std::unexpected(fmt::format("v{} is no longer on probation", failed));
        }
        if (auto set = bundle_manager::set_active(previous); !set) {
            return std::unexpected(set.error());
        }
        if (auto marked = bundle_manager::mark_bad_version(failed, reasons::classify(failure));
            !marked) {
            logger()->warn("could not record v{} as bad: {}", failed, marked.error());
        }
        bundle_manager::end_probation();
        std::lock_guard lock(state().mutex);
        state().probation_since.reset();
    }
    bundle_manager::set_update_reason(reasons::ROLLED_BACK);
    logger()->warn("rolled back from v{} to v{}: {}", failed, previous.version,
                   first_line(failure));
    return start_supervised(app, previous);
}

bool finish_probation_if_due() {
    std::lock_guard op(PROBATION_OP);
    {
        std::lock_guard lock(state().mutex);
        auto& s = state();
        if (!s.probation_since || now_locked(s) - *s.probation_since < PROBATION_PERIOD) {
            return false;
        }
        s.probation_since.reset();
    }
    auto trial = bundle_manager::probation();
    bundle_manager::end_probation();
    if (trial) logger()->info("v{} passed its probation", trial->version);
    if (auto active = bundle_manager::active_bundle()) bundle_manager::prune_inactive(*active);
    return true;
}

namespace detail {

void resume_probation() {
    start_probation_clock();
}

void reset_supervision() {
    bundle_manager::set_update_reason(std::nullopt);
    {
        std::lock_guard lock(state().mutex);
        auto& s = state();
        s.failures = 0;
        s.healthy_since.reset();
        s.probation_since.reset();
        s.probation_exits = 0;
        ++s.timer_generation;
    }
    state().timer_changed.notify_all();
}

}  // namespace detail
}  // namespace mirt::startup
