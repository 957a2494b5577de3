#pragma once
// Recording: the front-window cycle every 15 s and the sampler's activity buckets, both posted
// to the engine's ingest endpoint. Recording is governed only by the recording flag: the threads
// run from launch to the end of the process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mirt/engine_server.hpp"
#include "mirt/recording/activity_sampler.hpp"
#include "mirt/recording/bucket.hpp"
#include "mirt/recording/outbox.hpp"
#include "mirt/recording/privacy/settings.hpp"
#include "mirt/recording/screen_analysis.hpp"
#include "mirt/recording/switch.hpp"
#include "mirt/recording/window/active.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace platform {
class Desktop;
}

namespace mirt::system {
struct Permissions;
}

namespace mirt::recording::recorder {

inline constexpr std::chrono::seconds WINDOW_PERIOD{15};
inline constexpr std::chrono::seconds POST_TIMEOUT{10};

// The time between two window samples: WINDOW_PERIOD, or in development builds the
// milliseconds in MIRT_WINDOW_PERIOD_MS (10 to 60000), for the whole-application tests that must
// see several cycles within a few seconds. Release builds ignore the variable.
std::chrono::milliseconds window_period();

// "http://127.0.0.1:47340/api/ingest"
std::string ingest_url();

struct WindowSample {
    std::string timestamp;  // RFC 3339, local time
    std::string app;        // as the probe reported it, untrimmed
    std::string window_title;
    std::optional<std::uint64_t> window_id;
    std::uint64_t duration_seconds = WINDOW_PERIOD.count();
    std::optional<std::string> redacted{};  // the hiding rule that blanked the title
    bool idle = false;                      // the user had been idle longer than the idle threshold
};
// {"timestamp","app","windowTitle","windowId","durationSeconds"}; windowId may be null; then
// "redacted" when a rule blanked the title and "idle": true when the user was away.
support::Json to_json(const WindowSample& sample);

// The body of one ingest post; an absent member is left out, "window" comes first.
struct IngestBody {
    std::optional<WindowSample> window;
    std::optional<bucket::ActivityBucket> bucket;
};
support::Json to_json(const IngestBody& body);

// What the recorder thread depends on; tests point it at their own clock.
struct Options {
    std::chrono::milliseconds period = WINDOW_PERIOD;
    std::function<support::WallTime()> now = support::wall_now;
    // The hiding rules; the built-in ones when none are given.
    std::shared_ptr<privacy::Settings> privacy = nullptr;
    // While on, the sampler's buckets are not posted either (a pause holds).
    std::shared_ptr<const std::atomic<bool>> paused = nullptr;
    // The run's idle threshold, shared with the sampler; the environment's when none is given.
    std::shared_ptr<activity_policy::IdleThreshold> idle_threshold = nullptr;
};

// An outbox that posts to `url` while `may_post` (when given) allows, on connections that
// `server` lets carry the token (make_engine_outbox() gates it by the server too).
std::shared_ptr<Outbox> make_outbox(std::shared_ptr<engine_server::EngineServer> server,
                                    std::string url, std::function<bool()> may_post);

// The window sample of one cycle, after the hiding rules; none when the cycle is skipped
// (recording off, no Accessibility access, the screen unavailable, no application name, the
// product itself, or a rule that skips the window).
std::optional<WindowSample> window_cycle(platform::Desktop& desktop,
                                         const std::atomic<bool>& recording,
                                         const Options& options = {});

// Starts the sampler and the recorder thread, which hand their records to `outbox`; they run
// until the process ends. The desktop must outlive them.
void start(platform::Desktop& desktop, std::shared_ptr<std::atomic<bool>> recording,
           std::shared_ptr<Outbox> outbox, Options options = {});

// Posts one body with a fresh client, on a connection that `server` lets carry the token, and
// tells what came of it; every failure is logged.
Delivery post_json(engine_server::EngineServer& server, const support::Json& body,
                   const std::string& url);
Delivery post(engine_server::EngineServer& server, const IngestBody& body,
              const std::string& url = ingest_url());

// The sampler's callback: hands every bucket to the outbox, on the sampler's thread, except
// while `paused` (when given) is on.
BucketCallback post_buckets_to(std::shared_ptr<Outbox> outbox,
                               std::shared_ptr<const std::atomic<bool>> paused = nullptr);
// The same through an outbox of its own to `url`, gated by `may_post` when given.
BucketCallback post_buckets_to(std::shared_ptr<engine_server::EngineServer> server, std::string url,
                               std::function<bool()> may_post = nullptr);

// Command bodies.
bool get_tracking_status(const RecordingSwitch& recording);
// Error: "Accessibility access is required before recording can start".
std::expected<bool, std::string> set_tracking_status(platform::Desktop& desktop,
                                                     RecordingSwitch& recording, bool enabled);
bool get_screen_analysis_enabled(const ScreenAnalysis& analysis);
// Switching on from off asks for screen capture access (at most once per application).
void set_screen_analysis_enabled(ScreenAnalysis& analysis, system::Permissions& permissions,
                                 platform::Desktop& desktop, bool enabled);

}  // namespace mirt::recording::recorder
