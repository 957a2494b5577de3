// idle: CPU time of the shell process (`mirt`, release build) while nobody uses the machine: on
// a private Xvfb display, the benchmark bundle's page loaded in the hidden main window, no
// input. Measured first with recording off, then with recording switched on by the page itself
// through the shell's bridge (the bundle's page carries out the benchmark's command, as the
// page's own switch does), then with recording on and the window shown (a second launch, as
// from the desktop's menu), then closed to the tray again, each over the same window of time
// after the page settled. The ratio
// is recording on over recording off, both hidden; the target is absolute: at most 0.05 % of
// one core with recording on and the window hidden, where the shell spends its days. CPU time
// comes from /proc/PID/schedstat (nanoseconds on a CPU, every thread of the process); the
// helper processes (web, network, engine) are shown apart.
//
// BENCH_IDLE_SECS sets the measuring window (default 60).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/stage.hpp"
#include "e2e/app/process_tree.hpp"

namespace {

using namespace std::chrono_literals;

struct Window {
    double shell_percent, helpers_percent;
};

Window measure(const bench::app::Contender& app, std::chrono::seconds span) {
    const auto shell = app.main_cpu_ns();
    const auto helpers = app.helpers_cpu_ns();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto percent = [&](std::uint64_t a, std::uint64_t b) {
        return static_cast<double>(b - a) / 1e9 / seconds * 100;
    };
    return {percent(shell, app.main_cpu_ns()), percent(helpers, app.helpers_cpu_ns())};
}

struct Figures {
    Window off, on, shown, closed;
};

std::expected<Figures, std::string> measure_idle(std::chrono::seconds span) {
    auto stage = bench::app::Stage::create("idle");
    if (!stage) return std::unexpected(stage.error());
    auto app = (*stage)->start(bench::app::Kind::mirt);
    if (!app) return std::unexpected(app.error());
    if (auto loaded = app->wait_loaded(90s); !loaded) return std::unexpected(loaded.error());

    Figures figures{};
    std::this_thread::sleep_for(5s);  // the page's first data loads settle
    figures.off = measure(*app, span);
    if (auto on = app->switch_recording_on(); !on) return std::unexpected(on.error());
    std::this_thread::sleep_for(5s);
    figures.on = measure(*app, span);
    if (auto shown = app->show(); !shown) return std::unexpected(shown.error());
    std::this_thread::sleep_for(5s);
    figures.shown = measure(*app, span);
    if (auto hidden = app->hide(); !hidden) return std::unexpected(hidden.error());
    std::this_thread::sleep_for(5s);
    figures.closed = measure(*app, span);
    app->stop();
    return figures;
}

}  // namespace

int main() {
    const char* setting = std::getenv("BENCH_IDLE_SECS");
    auto span = std::chrono::seconds(std::max(1, std::atoi(setting ? setting : "60")));
    mirt::e2e::become_subreaper();
    auto figures = measure_idle(span);
    if (!figures) bench::fail(figures.error());
    auto [off, on, shown, closed] = *figures;
    bench::print_ratio("idle", off.shell_percent > 0 ? on.shell_percent / off.shell_percent : 0);
    std::printf("  mirt, recording on:  %.3f %% of one core over %lld s\n", on.shell_percent,
                static_cast<long long>(span.count()));
    std::printf("  mirt, recording off: %.3f %% of one core\n", off.shell_percent);
    std::printf("  mirt, recording on, window shown: %.3f %% of one core\n", shown.shell_percent);
    std::printf("  mirt, recording on, window closed to the tray: %.3f %% of one core\n",
                closed.shell_percent);
    std::printf(
        "  helper processes (web, network, engine): %.3f %% on, %.3f %% off, %.3f %% shown, "
        "%.3f %% closed\n",
        on.helpers_percent, off.helpers_percent, shown.helpers_percent, closed.helpers_percent);
    std::printf("  %s\n", bench::app::load_average().c_str());
    bench::print_target("mirt idle CPU in % of one core, recording on", on.shell_percent, 0.05);
    return 0;
}
