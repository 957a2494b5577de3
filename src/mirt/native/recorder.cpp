#include "mirt/native/recorder.hpp"

#include <cstdlib>
#include <thread>

#include "mirt/api_bridge.hpp"
#include "mirt/native/activity_policy.hpp"
#include "mirt/native/input/sampling/activity_sampler.hpp"
#include "mirt/native/permissions.hpp"
#include "platform/desktop.hpp"
#include "support/detached.hpp"
#include "support/http.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace mirt::native::recorder {

std::atomic<bool> SCREEN_ANALYSIS_ENABLED{false};

namespace {

bool posting_allowed(const std::function<bool()>& may_post) {
    if (!may_post || may_post()) return true;
    log::get(log::RECORDER)->debug("recorder: engine not serving; record dropped");
    return false;
}

void run_recorder(platform::Desktop& desktop, const std::atomic<bool>& tracking,
                  const Options& options) {
    for (;;) {
        std::this_thread::sleep_for(options.period);
        try {
            auto sample = window_cycle(desktop, tracking, options);
            if (sample && posting_allowed(options.may_post)) {
                post(IngestBody{std::move(*sample), std::nullopt}, options.ingest_url);
            }
        } catch (const std::exception& e) {
            log::get(log::RECORDER)->error("recorder: window cycle failed: {}", e.what());
        } catch (...) {
            log::get(log::RECORDER)->error("recorder: window cycle failed");
        }
    }
}

}  // namespace

std::string ingest_url() {
    return api_bridge::base_url() + "/api/ingest";
}

support::Json to_json(const WindowSample& sample) {
    support::Json json = support::Json::object();
    json["timestamp"] = sample.timestamp;
    json["app"] = sample.app;
    json["windowTitle"] = sample.window_title;
    json["windowId"] = sample.window_id ? support::Json(*sample.window_id) : support::Json(nullptr);
    json["durationSeconds"] = sample.duration_seconds;
    return json;
}

support::Json to_json(const IngestBody& body) {
    support::Json json = support::Json::object();
    if (body.window) json["window"] = to_json(*body.window);
    if (body.bucket) json["bucket"] = bucket::to_json(*body.bucket);
    return json;
}

std::optional<WindowSample> window_cycle(platform::Desktop& desktop,
                                         const std::atomic<bool>& tracking,
                                         const Options& options) {
    if (!tracking.load(std::memory_order_relaxed)) return std::nullopt;
    if (!permissions::accessibility_access_granted(desktop, false)) return std::nullopt;
    if (window::tracking_surface_unavailable(desktop)) return std::nullopt;
    auto info = window::get_active_window(desktop, options.run_script);
    if (support::trim_white_space(info.app).empty()) return std::nullopt;
    // The product's own window is never recorded; said at debug level, so that a log reader (and
    // a test) can tell a skipped cycle from a missed one.
    if (activity_policy::is_product(info)) {
        log::get(log::RECORDER)
            ->debug("recorder: the product's own window is in front; not recorded");
        return std::nullopt;
    }
    return WindowSample{support::format_rfc3339_local(options.now()), info.app, info.title,
                        info.window_id, WINDOW_PERIOD.count()};
}

void start(platform::Desktop& desktop, std::shared_ptr<std::atomic<bool>> tracking,
           Options options) {
    input::sampling::start_activity_sampler(desktop, tracking,
                                            post_buckets_to(options.ingest_url, options.may_post));
    auto started = support::spawn_detached([&desktop, tracking, options = std::move(options)] {
        run_recorder(desktop, *tracking, options);
    });
    if (!started) {
        log::get(log::RECORDER)
            ->critical("recorder: could not start its thread: {}", started.error());
        std::abort();
    }
}

void post(const IngestBody& body, const std::string& url) {
    auto logger = log::get(log::RECORDER);
    http::ClientOptions client_options;
    client_options.request_timeout = POST_TIMEOUT;
    // The engine listens on loopback: a proxy from the environment would carry the user's
    // activity off the machine (and to another host's port).
    client_options.use_proxy = false;
    // The engine takes records only from holders of this run's token.
    auto authorization = api_bridge::engine_authorization();
    if (!authorization) {
        logger->warn("recorder: {}", authorization.error());
        return;
    }
    client_options.headers.push_back(std::move(*authorization));
    // Checked on the connection itself: the port may change hands at any moment.
    client_options.before_request = api_bridge::connection_reaches_engine;
    auto client = http::Client::create(client_options);
    if (!client) {
        logger->warn("recorder: could not build client: {}", client.error());
        return;
    }
    // Only the status matters: a slow or endless body never holds up the sampler thread.
    auto response =
        client->post_head(url, support::dump_compact(to_json(body)), "application/json");
    if (!response) {
        logger->debug("recorder: ingest unreachable ({})", response.error().text);
        return;
    }
    const int status = response->status;
    // 409: the engine already holds this record; nothing to do.
    if ((status >= 200 && status <= 299) || status == 409) return;
    logger->warn("recorder: ingest returned {}", http::status_text(status));
}

input::sampling::BucketCallback post_buckets_to(std::string url,
                                                std::function<bool()> may_post) {
    return [url = std::move(url), may_post = std::move(may_post)](bucket::ActivityBucket b) {
        if (posting_allowed(may_post)) post(IngestBody{std::nullopt, std::move(b)}, url);
    };
}

bool get_tracking_status(const std::atomic<bool>& tracking) {
    return tracking.load(std::memory_order_relaxed);
}

std::expected<bool, std::string> set_tracking_status(platform::Desktop& desktop,
                                                     std::atomic<bool>& tracking, bool enabled) {
    // Switching off never needs the permission.
    if (enabled && !permissions::accessibility_access_granted(desktop, false)) {
        return std::unexpected("Accessibility access is required before recording can start");
    }
    tracking.store(enabled, std::memory_order_relaxed);
    return enabled;
}

bool get_screen_analysis_enabled() {
    return SCREEN_ANALYSIS_ENABLED.load(std::memory_order_relaxed);
}

void set_screen_analysis_enabled(platform::Desktop& desktop, bool enabled) {
    const bool was = SCREEN_ANALYSIS_ENABLED.exchange(enabled, std::memory_order_relaxed);
    if (enabled && !was) permissions::request_screen_capture_once(desktop);
}

void reset_for_tests() {
    SCREEN_ANALYSIS_ENABLED.store(false);
}

}  // namespace mirt::native::recorder
