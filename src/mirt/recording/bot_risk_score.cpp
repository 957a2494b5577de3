#include <algorithm>
#include <cmath>
#include <vector>

#include "mirt/recording/activity_sampler.hpp"

namespace mirt::recording {
namespace {

// Population standard deviation over the mean; 1.0 (no regularity) when it is undefined.
double coefficient_of_variation(const std::vector<double>& values) {
    if (values.size() < 2) return 1.0;
    const double n = static_cast<double>(values.size());
    double sum = 0.0;
    for (double v : values) sum += v;
    const double mean = sum / n;
    if (mean <= 0.0) return 1.0;
    double squares = 0.0;
    for (double v : values) squares += (v - mean) * (v - mean);
    return std::sqrt(squares / n) / mean;
}

double regularity(const std::vector<double>& values) {
    return std::clamp(1.0 - coefficient_of_variation(values), 0.0, 1.0);
}

}  // namespace

double bot_risk_score(std::span<const KeyboardEventSample> keyboard,
                      std::span<const MouseEventSample> mouse) {
    if (keyboard.size() < 6 && mouse.size() < 10) return 0.0;
    std::vector<double> intervals;
    for (const auto& k : keyboard) {
        // The first press of a bucket (0) and presses across a clock set back (< 0) say
        // nothing about rhythm.
        if (k.interval_ms > 0) intervals.push_back(static_cast<double>(k.interval_ms));
    }
    std::vector<double> steps;
    for (const auto& m : mouse) steps.push_back(m.distance);
    return std::clamp(0.6 * regularity(intervals) + 0.4 * regularity(steps), 0.0, 1.0);
}

}  // namespace mirt::recording
