#include "mirt/recording/bucket.hpp"

#include <algorithm>

namespace mirt::recording::bucket {

double activity_rate(std::int64_t tracked_seconds, std::int64_t active_seconds,
                     std::int64_t keyboard_count, std::int64_t mouse_count) {
    const double d = static_cast<double>(tracked_seconds > 1 ? tracked_seconds : 1);
    const double active_part = static_cast<double>(active_seconds) / d;
    const double key_rate = std::min(static_cast<double>(keyboard_count) / d / 5.0, 1.0);
    const double mouse_rate = std::min(static_cast<double>(mouse_count) / d / 10.0, 1.0);
    return 0.6 * active_part + 0.4 * (0.5 * key_rate + 0.5 * mouse_rate);
}

support::Json to_json(const ActivityBucket& bucket) {
    support::Json json = support::Json::object();
    json["bucketStart"] = bucket.bucket_start;
    json["trackedSeconds"] = bucket.tracked_seconds;
    json["activeSeconds"] = bucket.active_seconds;
    json["keyboardCount"] = bucket.keyboard_count;
    json["mouseCount"] = bucket.mouse_count;
    json["mouseTotalDistance"] = bucket.mouse_total_distance;
    json["activityRate"] = bucket.activity_rate;
    json["botRiskScore"] = bucket.bot_risk_score;
    return json;
}

}  // namespace mirt::recording::bucket
