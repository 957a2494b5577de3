#pragma once
// State behind the native IPC commands.

#include <atomic>
#include <memory>

namespace mirt::native {

// Switches recording on; false at every launch, never persisted.
struct TrackingFlag {
    std::shared_ptr<std::atomic<bool>> value = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace mirt::native
