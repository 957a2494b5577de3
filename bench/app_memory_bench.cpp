// app_memory: what the whole application holds, as PSS (smaps_rollup) summed over its process
// tree (shell, web and network processes, engine), 10 s after the engine's page settled with
// the window shown, and again after a long time out of sight: mirt closed to the tray with
// recording switched on by the page through the shell's bridge, the peers minimised. Peers: the
// same bundle on the same node in WebKitGTK's MiniBrowser and in `chromium --app=`. Contenders
// run one after the other, never side by side, since PSS splits shared pages between
// processes. Where the memory goes is printed by process. PSS also splits them with whatever
// else on the machine maps the same libraries (other WebKit programs), so the unique set size
// (USS), which does not depend on neighbours, is printed beside it.
//
// BENCH_HIDDEN_SECS sets the time out of sight (default 600); BENCH_MEMORY_ROUNDS the rounds
// (default 1: a round takes three times that).

#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "app/stage.hpp"
#include "e2e/app/process_tree.hpp"

namespace {

using namespace std::chrono_literals;
using bench::app::Kind;

struct Reading {
    double settled_mib = 0, hidden_mib = 0;
    double settled_uss_mib = 0, hidden_uss_mib = 0;
};

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void print_breakdown(const bench::app::Contender& contender) {
    for (const auto& [command, bytes] : contender.pss_by_process()) {
        std::printf("      %8.1f MiB  %.90s\n", mib(bytes), command.c_str());
    }
}

template <class T>
T must(std::expected<T, std::string> value) {
    if (!value) bench::fail(value.error());
    return std::move(*value);
}
void must(std::expected<void, std::string> done) {
    if (!done) bench::fail(done.error());
}

Reading measure(bench::app::Stage& stage, Kind kind, std::chrono::seconds hidden, bool verbose) {
    auto contender = must(stage.start(kind));
    must(contender.wait_loaded(90s));
    must(contender.show());
    std::this_thread::sleep_for(10s);
    Reading reading{mib(contender.pss_bytes()), 0, mib(contender.uss_bytes()), 0};
    if (verbose) {
        std::printf("  %s settled, by process:\n", bench::app::name_of(kind).c_str());
        print_breakdown(contender);
    }
    if (kind == Kind::mirt) must(contender.switch_recording_on());
    must(contender.hide());
    std::this_thread::sleep_for(hidden);
    reading.hidden_mib = mib(contender.pss_bytes());
    reading.hidden_uss_mib = mib(contender.uss_bytes());
    if (verbose) {
        std::printf("  %s hidden, by process:\n", bench::app::name_of(kind).c_str());
        print_breakdown(contender);
    }
    contender.stop();
    return reading;
}

int setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return std::max(1, value ? std::atoi(value) : fallback);
}

}  // namespace

int main() {
    mirt::e2e::become_subreaper();
    const std::chrono::seconds hidden(setting("BENCH_HIDDEN_SECS", 600));
    const int n = setting("BENCH_MEMORY_ROUNDS", 1);
    auto stage = must(bench::app::Stage::create("app-memory"));
    const Kind order[] = {Kind::mirt, Kind::minibrowser, Kind::chromium};

    std::map<Kind, std::vector<double>> settled, out_of_sight, settled_uss, hidden_uss;
    for (int i = 0; i < n; ++i) {
        for (Kind kind : order) {
            Reading reading = measure(*stage, kind, hidden, i == 0);
            settled[kind].push_back(reading.settled_mib);
            out_of_sight[kind].push_back(reading.hidden_mib);
            settled_uss[kind].push_back(reading.settled_uss_mib);
            hidden_uss[kind].push_back(reading.hidden_uss_mib);
        }
    }
    auto ratio = [](auto& figures, Kind peer) {
        return bench::median(figures[Kind::mirt]) / bench::median(figures[peer]);
    };
    const double worst =
        std::max(ratio(settled, Kind::minibrowser), ratio(out_of_sight, Kind::minibrowser));
    bench::print_ratio("app_memory", worst);
    for (Kind kind : order) {
        std::printf("  %-22s PSS settled %7.1f MiB, after %lld s hidden %7.1f MiB (n=%d)\n",
                    bench::app::name_of(kind).c_str(), bench::median(settled[kind]),
                    static_cast<long long>(hidden.count()), bench::median(out_of_sight[kind]), n);
    }
    for (Kind kind : order) {
        std::printf("  %-22s USS settled %7.1f MiB, hidden %7.1f MiB\n",
                    bench::app::name_of(kind).c_str(), bench::median(settled_uss[kind]),
                    bench::median(hidden_uss[kind]));
    }
    std::printf("  USS over MiniBrowser + node: settled %.3f, hidden %.3f\n",
                ratio(settled_uss, Kind::minibrowser), ratio(hidden_uss, Kind::minibrowser));
    std::printf("  over MiniBrowser + node: settled %.3f, hidden %.3f\n",
                ratio(settled, Kind::minibrowser), ratio(out_of_sight, Kind::minibrowser));
    std::printf("  over chromium --app + node: settled %.3f, hidden %.3f\n",
                ratio(settled, Kind::chromium), ratio(out_of_sight, Kind::chromium));
    std::printf("  %s\n", bench::app::load_average().c_str());
    bench::print_target("app_memory over MiniBrowser + node (worse of the two)", worst, 0.7);
    bench::print_target(
        "app_memory over chromium --app + node (worse of the two)",
        std::max(ratio(settled, Kind::chromium), ratio(out_of_sight, Kind::chromium)), 0.75);
    return 0;
}
