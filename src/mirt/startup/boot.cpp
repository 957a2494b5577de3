// The boot thread: bundle, engine server, main window; then the background update check.

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/probation.hpp"
#include "mirt/bundle_manager/seed.hpp"
#include "mirt/config.hpp"
#include "mirt/engine_server.hpp"
#include "mirt/reasons.hpp"
#include "mirt/startup.hpp"
#include "mirt/startup/internal.hpp"
#include "mirt/windows.hpp"
#include "platform/shell.hpp"
#include "support/detached.hpp"
#include "support/log.hpp"

namespace mirt::startup {
namespace {

auto logger() {
    return log::get(log::STARTUP);
}

}  // namespace

namespace detail {

std::expected<std::string, std::string> server_url() {
    std::string text = fmt::format("http://127.0.0.1:{}/", engine_server::SERVER_PORT);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return std::unexpected("out of memory");
    if (CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
        code != CURLUE_OK) {
        return std::unexpected(curl_url_strerror(code));
    }
    return text;
}

}  // namespace detail

namespace {

ProgressFn progress_publisher(const App& app) {
    return [&app](const Progress& progress) {
        auto view = progress_view(progress);
        publish(app, view.phase, std::move(view.message), view.progress);
    };
}

// Starts the chosen bundle. A version still on probation from an earlier run continues it, and
// rolls back to its predecessor when it fails by its own fault. Returns the bundle that runs.
std::expected<Bundle, reasons::Failure> start_on_probation_or_back(const App& app,
                                                                   const Bundle& bundle) {
    auto trial = bundle_manager::probation();
    const bool on_trial = detail::on_probation(trial, bundle);
    if (trial && !on_trial) bundle_manager::end_probation();
    auto started = detail::start_with_backoff(app, bundle);
    if (started) {
        if (on_trial) detail::resume_probation(app);
        return bundle;
    }
    const auto& failure = started.error();
    const reasons::Failure reported{failure.reason(), failure.text};
    if (!detail::fails_its_probation(trial, bundle, failure)) return std::unexpected(reported);
    if (!roll_back(app, bundle.version, trial->previous, failure)) return std::unexpected(reported);
    return trial->previous;
}

void boot_thread(const App& app, std::shared_ptr<detail::OperationHeld> held) {
    bool booted = false;
    {
        auto release = std::move(held);
        auto result = boot(app);
        booted = result.has_value();
        if (!booted) {
            logger()->error("startup failed: {}", result.error().text);
            publish(app, Phase::error, "Mirt couldn't start", std::nullopt, result.error().text,
                    result.error().reason);
        }
    }
    if (booted) background_update_check(app);
}

}  // namespace

void spawn_boot(const App& app) {
    std::shared_ptr<detail::OperationHeld> held = detail::OperationHeld::claim(app);
    if (!held) return;
    // The thread takes the claim over and releases it when the boot ends.
    auto spawned = support::spawn_detached(
        [handle = app, held]() mutable { boot_thread(handle, std::exchange(held, nullptr)); });
    if (!spawned) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", spawned.error().c_str());
        std::abort();
    }
}

std::expected<void, reasons::Failure> boot(const App& app) {
    const std::string app_version = config::APP_VERSION;
    auto resources = resource_dir(app);
    publish(app, Phase::starting, "Starting Mirt…");
    auto on_progress = progress_publisher(app);

    auto bundle = bundle_manager::startup_bundle(*app.store, resources, on_progress);
    if (!bundle) {
        logger()->warn("no local bundle ({}); downloading before launch", bundle.error());
        auto downloaded = bundle_manager::ensure_bundle(*app.store, app_version, on_progress);
        if (!downloaded) return std::unexpected(downloaded.error());
        bundle = std::move(*downloaded);
    }

    publish(app, Phase::starting, fmt::format("Starting Mirt {}…", bundle->version));
    detail::forget_failures(app);
    auto started = start_on_probation_or_back(app, *bundle);
    if (!started) return std::unexpected(started.error());
    bundle_manager::prune_inactive(*app.store, *started);

    auto url = detail::server_url();
    if (!url) {
        return std::unexpected(reasons::Failure{
            reasons::START_FAILED, fmt::format("invalid server URL: {}", url.error())});
    }
    if (auto admitted = windows::admit_engine_pages(app); !admitted) return admitted;
    publish(app, Phase::ready, "Opening Mirt…");
    auto shown = windows::navigate_main_window(app, *url);
    if (!shown) return std::unexpected(reasons::Failure{reasons::WINDOW_FAILED, shown.error()});
    return {};
}

void background_update_check(const App& app) {
    auto resources = resource_dir(app);
    auto prepared = bundle_manager::prepare_update(
        *app.store, config::APP_VERSION, resources, [&app](const std::string& version) {
            bundle_manager::set_update_reason(*app.store, std::nullopt);
            (void)app.shell.emit(UPDATE_READY_EVENT, to_json(UpdateReady{version}));
        });
    if (!prepared) logger()->warn("background update failed: {}", prepared.error());
}

}  // namespace mirt::startup
