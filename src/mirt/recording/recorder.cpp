#include "mirt/recording/recorder.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "mirt/config.hpp"
#include "mirt/engine_server.hpp"
#include "mirt/recording/activity_policy.hpp"
#include "mirt/recording/activity_sampler.hpp"
#include "mirt/system/permissions.hpp"
#include "platform/desktop.hpp"
#include "support/detached.hpp"
#include "support/http.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace mirt::recording::recorder {

namespace {

// Whether the user has been away longer than the idle threshold: no key and no pointer event
// for that long.
bool user_idle(platform::Desktop& desktop, activity_policy::IdleThreshold& idle_threshold) {
    using platform::InputEvent;
    const double threshold = idle_threshold.seconds();
    const double others = std::min({desktop.seconds_since_last_event(InputEvent::mouse_moved),
                                    desktop.seconds_since_last_event(InputEvent::left_mouse_down),
                                    desktop.seconds_since_last_event(InputEvent::right_mouse_down),
                                    desktop.seconds_since_last_event(InputEvent::scroll_wheel)});
    return desktop.seconds_since_last_event(InputEvent::key_down) >= threshold &&
           others >= threshold;
}

void run_recorder(platform::Desktop& desktop, const std::atomic<bool>& recording,
                  const Options& options, Outbox& outbox) {
    for (;;) {
        std::this_thread::sleep_for(options.period);
        try {
            // Records held while the engine was away go first, whether or not this cycle
            // takes a sample; none while a pause holds.
            const bool paused = options.paused && options.paused->load(std::memory_order_relaxed);
            if (!paused) outbox.flush();
            if (auto sample = window_cycle(desktop, recording, options)) {
                outbox.send(to_json(IngestBody{std::move(*sample), std::nullopt}));
            }
        } catch (const std::exception& e) {
            log::get(log::RECORDER)->error("recorder: window cycle failed: {}", e.what());
        } catch (...) {
            log::get(log::RECORDER)->error("recorder: window cycle failed");
        }
    }
}

}  // namespace

std::chrono::milliseconds window_period() {
    const char* raw = config::DEV_BUILD ? std::getenv("MIRT_WINDOW_PERIOD_MS") : nullptr;
    if (!raw) return WINDOW_PERIOD;
    unsigned long long ms = 0;
    const std::string_view text(raw);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error != std::errc() || end != text.data() + text.size() || ms < 10 || ms > 60'000) {
        log::get(log::RECORDER)
            ->warn("recorder: MIRT_WINDOW_PERIOD_MS=\"{}\" is not 10 to 60000; sampling every {} s",
                   text, WINDOW_PERIOD.count());
        return WINDOW_PERIOD;
    }
    log::get(log::RECORDER)->warn("recorder: sampling the window in front every {} ms", ms);
    return std::chrono::milliseconds(ms);
}

std::string ingest_url() {
    return engine_server::base_url() + "/api/ingest";
}

support::Json to_json(const WindowSample& sample) {
    support::Json json = support::Json::object();
    json["timestamp"] = sample.timestamp;
    json["app"] = sample.app;
    json["windowTitle"] = sample.window_title;
    json["windowId"] = sample.window_id ? support::Json(*sample.window_id) : support::Json(nullptr);
    json["durationSeconds"] = sample.duration_seconds;
    if (sample.redacted) json["redacted"] = *sample.redacted;
    if (sample.idle) json["idle"] = true;
    return json;
}

support::Json to_json(const IngestBody& body) {
    support::Json json = support::Json::object();
    if (body.window) json["window"] = to_json(*body.window);
    if (body.bucket) json["bucket"] = bucket::to_json(*body.bucket);
    return json;
}

std::optional<WindowSample> window_cycle(platform::Desktop& desktop,
                                         const std::atomic<bool>& recording,
                                         const Options& options) {
    if (!recording.load(std::memory_order_relaxed)) return std::nullopt;
    if (!system::permissions::accessibility_access_granted(desktop, false)) return std::nullopt;
    if (window::screen_unavailable(desktop)) return std::nullopt;
    auto info = window::get_active_window(desktop);
    if (support::trim_white_space(info.app).empty()) return std::nullopt;
    // The product's own window is never recorded; said at debug level, so that a log reader (and
    // a test) can tell a skipped cycle from a missed one.
    if (activity_policy::is_product(info)) {
        log::get(log::RECORDER)
            ->debug("recorder: the product's own window is in front; not recorded");
        return std::nullopt;
    }
    static const auto built_in = std::make_shared<privacy::Settings>(std::nullopt);
    auto screened =
        privacy::screen(options.privacy ? *options.privacy : *built_in, std::move(info));
    if (screened.skipped) {
        // The rule's name only: what the window shows must not reach the log either.
        log::get(log::RECORDER)
            ->debug("recorder: a hiding rule skips the window in front ({})",
                    screened.info.redacted.value_or(""));
        return std::nullopt;
    }
    // Without the run's threshold, the environment's.
    activity_policy::IdleThreshold from_environment;
    auto& idle_threshold = options.idle_threshold ? *options.idle_threshold : from_environment;
    return WindowSample{support::format_rfc3339_local(options.now()),
                        std::move(screened.info.app),
                        std::move(screened.info.title),
                        screened.info.window_id,
                        WINDOW_PERIOD.count(),
                        std::move(screened.info.redacted),
                        user_idle(desktop, idle_threshold)};
}

void start(platform::Desktop& desktop, std::shared_ptr<std::atomic<bool>> recording,
           std::shared_ptr<Outbox> outbox, Options options) {
    if (!options.idle_threshold) {
        options.idle_threshold = std::make_shared<activity_policy::IdleThreshold>();
    }
    start_activity_sampler(desktop, recording, post_buckets_to(outbox, options.paused),
                           options.idle_threshold);
    auto started =
        support::spawn_detached([&desktop, recording, options = std::move(options), outbox] {
            run_recorder(desktop, *recording, options, *outbox);
        });
    if (!started) {
        log::get(log::RECORDER)
            ->critical("recorder: could not start its thread: {}", started.error());
        std::abort();
    }
}

std::shared_ptr<Outbox> make_outbox(std::shared_ptr<engine_server::EngineServer> server,
                                    std::string url, std::function<bool()> may_post) {
    return std::make_shared<Outbox>(Outbox::Options{
        .post = [server = std::move(server), url = std::move(url)](
                    const support::Json& body) { return post_json(*server, body, url); },
        .may_post = std::move(may_post)});
}

Delivery post_json(engine_server::EngineServer& server, const support::Json& body,
                   const std::string& url) {
    auto logger = log::get(log::RECORDER);
    http::ClientOptions client_options;
    client_options.request_timeout = POST_TIMEOUT;
    // The engine listens on loopback: a proxy from the environment would carry the user's
    // activity off the machine (and to another host's port).
    client_options.use_proxy = false;
    // The engine takes records only from holders of this run's token.
    auto authorization = engine_server::engine_authorization();
    if (!authorization) {
        logger->warn("recorder: {}", authorization.error());
        return Delivery::retry;
    }
    client_options.headers.push_back(std::move(*authorization));
    // Checked on the connection itself: the port may change hands at any moment.
    client_options.before_request = [&server](const http::Connection& connection) {
        return server.connection_reaches_engine(connection);
    };
    auto client = http::Client::create(client_options);
    if (!client) {
        logger->warn("recorder: could not build client: {}", client.error());
        return Delivery::retry;
    }
    // Only the status matters: a slow or endless body never holds up the sampler thread.
    auto response = client->post_head(url, support::dump_compact(body), "application/json");
    if (!response) {
        logger->debug("recorder: ingest unreachable ({})", response.error().text);
        return Delivery::retry;
    }
    const int status = response->status;
    // 409: the engine already holds this record; nothing to do.
    if (http::is_success(status) || status == 409) return Delivery::delivered;
    logger->warn("recorder: ingest returned {}", http::status_text(status));
    // A server error may pass (a store that made room, an engine that restarted); the engine
    // refusing the record itself will not.
    return status >= 500 ? Delivery::retry : Delivery::refused;
}

Delivery post(engine_server::EngineServer& server, const IngestBody& body, const std::string& url) {
    return post_json(server, to_json(body), url);
}

BucketCallback post_buckets_to(std::shared_ptr<Outbox> outbox,
                               std::shared_ptr<const std::atomic<bool>> paused) {
    return [outbox = std::move(outbox), paused = std::move(paused)](bucket::ActivityBucket b) {
        if (paused && paused->load(std::memory_order_relaxed)) return;
        outbox->send(to_json(IngestBody{std::nullopt, std::move(b)}));
    };
}

BucketCallback post_buckets_to(std::shared_ptr<engine_server::EngineServer> server, std::string url,
                               std::function<bool()> may_post) {
    return post_buckets_to(make_outbox(std::move(server), std::move(url), std::move(may_post)));
}

bool get_tracking_status(const RecordingSwitch& recording) {
    return recording.state().enabled;
}

std::expected<bool, std::string> set_tracking_status(platform::Desktop& desktop,
                                                     RecordingSwitch& recording, bool enabled) {
    // Switching off never needs the permission.
    if (enabled && !system::permissions::accessibility_access_granted(desktop, false)) {
        return std::unexpected("Accessibility access is required before recording can start");
    }
    recording.set_enabled(enabled);
    return enabled;
}

bool get_screen_analysis_enabled(const ScreenAnalysis& analysis) {
    return analysis.SCREEN_ANALYSIS_ENABLED.load(std::memory_order_relaxed);
}

void set_screen_analysis_enabled(ScreenAnalysis& analysis, system::Permissions& permissions,
                                 platform::Desktop& desktop, bool enabled) {
    const bool was = analysis.SCREEN_ANALYSIS_ENABLED.exchange(enabled, std::memory_order_relaxed);
    if (enabled && !was) system::permissions::request_screen_capture_once(permissions, desktop);
}

}  // namespace mirt::recording::recorder

namespace mirt::recording {

std::shared_ptr<Outbox> make_engine_outbox(std::shared_ptr<engine_server::EngineServer> server) {
    auto serving = [server] { return server->engine_serving(); };
    return recorder::make_outbox(std::move(server), recorder::ingest_url(), std::move(serving));
}

}  // namespace mirt::recording
