#pragma once
// The screen-analysis switch, one per application: off at launch; switching it on asks for
// screen capture access (recorder.hpp).

#include <atomic>

namespace mirt::recording {

struct ScreenAnalysis {
    std::atomic<bool> SCREEN_ANALYSIS_ENABLED{false};
};

}  // namespace mirt::recording
