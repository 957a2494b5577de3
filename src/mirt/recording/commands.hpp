#pragma once
// State behind the recording IPC commands.

#include <atomic>
#include <memory>

#include "mirt/recording/tracking.hpp"

namespace mirt::recording {

// Switches recording on; false at every launch, never persisted. `control` holds the switch and
// any pause; `value` is on while recording runs (switched on, not paused), and is what the
// sampler and the recorder read.
struct TrackingFlag {
    std::shared_ptr<Tracking> control = std::make_shared<Tracking>();
    std::shared_ptr<std::atomic<bool>> value = control->recording();
};

}  // namespace mirt::recording
