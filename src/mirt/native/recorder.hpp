#pragma once
// Recording: the front-window cycle every 15 s and the sampler's activity buckets, both posted
// to the engine's ingest endpoint while the tracking flag is on.

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "mirt/support/json.hpp"

namespace platform {
class Desktop;
}

namespace mirt::native::recorder {

extern std::atomic<bool> SCREEN_ANALYSIS_ENABLED;

// Starts the sampler and the recorder threads; they run until the process ends.
void start(platform::Desktop& desktop, std::shared_ptr<std::atomic<bool>> tracking);

// Posts one ingest body ({"window":…} or {"bucket":…}) to the engine; logs every outcome.
void post(const support::Json& body);

// Command bodies.
bool get_tracking_status(const std::atomic<bool>& tracking);
// Error: "Accessibility access is required before recording can start".
std::expected<bool, std::string> set_tracking_status(platform::Desktop& desktop,
                                                     std::atomic<bool>& tracking, bool enabled);
bool get_screen_analysis_enabled();
void set_screen_analysis_enabled(platform::Desktop& desktop, bool enabled);

void reset_for_tests();

}  // namespace mirt::native::recorder
