#pragma once
// One five-minute bucket of input activity, and the samples it is built from. Key identities
// are never recorded: a key press is only a time.

#include <cstdint>
#include <string>

#include "support/json.hpp"

namespace mirt::recording::bucket {

struct KeyboardEventSample {
    std::string timestamp;  // local time of the tick, RFC 3339
    std::string key = "*";
    std::int64_t interval_ms = 0;  // since the previous press in the bucket; 0 for the first
};

struct MouseEventSample {
    std::string timestamp;
    double x = 0.0;
    double y = 0.0;
    double dx = 0.0;
    double dy = 0.0;
    double distance = 0.0;
};

struct ActivityBucket {
    std::string bucket_start;
    std::int64_t tracked_seconds = 0;
    std::int64_t active_seconds = 0;
    std::int64_t keyboard_count = 0;
    std::int64_t mouse_count = 0;
    double mouse_total_distance = 0.0;
    double activity_rate = 0.0;
    double bot_risk_score = 0.0;

    bool operator==(const ActivityBucket&) const = default;
};

// Blend of the active share (0.6) and the key and movement rates (0.2 each), which saturate at
// 5 presses and 10 movement ticks per tracked second.
double activity_rate(std::int64_t tracked_seconds, std::int64_t active_seconds,
                     std::int64_t keyboard_count, std::int64_t mouse_count);

// {"bucketStart","trackedSeconds","activeSeconds","keyboardCount","mouseCount",
//  "mouseTotalDistance","activityRate","botRiskScore"} in that order.
support::Json to_json(const ActivityBucket& bucket);

}  // namespace mirt::recording::bucket
