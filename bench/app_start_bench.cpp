// app_start: a warm start of the whole application, from exec to the engine page's
// DOMContentLoaded (the benchmark bundle's page tells its server, which tells this benchmark),
// against what a user would run instead on the same bundle and the same node: WebKitGTK's
// MiniBrowser (the floor for a WebKitGTK shell) and `chromium --app=`, each started at the
// same moment as `node server.js`. The bundle is installed and every contender starts once
// untimed first, so disk caches and the peers' profiles are warm. Rounds alternate between the
// contenders; the figures are medians of the same run.

#include <cstdio>
#include <map>

#include "app/stage.hpp"
#include "e2e/app/process_tree.hpp"

namespace {

using namespace std::chrono_literals;
using bench::app::Kind;

double time_start(bench::app::Stage& stage, Kind kind) {
    auto contender = stage.start(kind);
    if (!contender) bench::fail(contender.error());
    auto took = contender->wait_loaded(90s);
    contender->stop();
    if (!took) bench::fail(took.error());
    return *took;
}

}  // namespace

int main() {
    mirt::e2e::become_subreaper();
    auto stage = bench::app::Stage::create("app-start");
    if (!stage) bench::fail(stage.error());
    const Kind order[] = {Kind::mirt, Kind::minibrowser, Kind::chromium};
    for (Kind kind : order) time_start(**stage, kind);

    std::map<Kind, std::vector<double>> times;
    const int n = bench::rounds(5);
    for (int i = 0; i < n; ++i) {
        for (Kind kind : order) times[kind].push_back(time_start(**stage, kind));
    }
    const double mirt = bench::median(times[Kind::mirt]);
    const double minibrowser = bench::median(times[Kind::minibrowser]);
    const double chromium = bench::median(times[Kind::chromium]);
    bench::print_ratio("app_start", mirt / minibrowser);
    for (Kind kind : order) {
        std::printf("  %-22s exec to DOMContentLoaded: %s\n", bench::app::name_of(kind).c_str(),
                    bench::describe_seconds(times[kind]).c_str());
    }
    std::printf("  against chromium --app + node: %.3f\n", mirt / chromium);
    std::printf("  %s\n", bench::app::load_average().c_str());
    bench::print_target("app_start over MiniBrowser + node", mirt / minibrowser, 0.6);
    bench::print_target("app_start over chromium --app + node", mirt / chromium, 0.8);
    return 0;
}
