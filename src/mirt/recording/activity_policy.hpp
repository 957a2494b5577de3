#pragma once
// The idle threshold: how long without input before tracked time counts as idle.
// Read once from MIRT_IDLE_THRESHOLD_SECS, the one setting read at run time.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mirt/recording/window/probe.hpp"

namespace mirt::recording::activity_policy {

inline constexpr double DEFAULT_IDLE_THRESHOLD_SECS = 300.0;
inline constexpr double MIN_IDLE_THRESHOLD_SECS = 5.0;
inline constexpr double MAX_IDLE_THRESHOLD_SECS = 86400.0;

// The threshold a setting asks for: the default when it is unset, not valid UTF-8, empty,
// not a decimal number, not finite or not positive; otherwise clamped to [5, 86400].
double idle_threshold_from_setting(std::optional<std::string_view> value);

// The threshold in force for one run, which the application holds: the environment's until the
// page sets one. The sampler, the recorder and the commands share it across threads.
class IdleThreshold {
  public:
    // The threshold for one sampler tick. The first call resolves it from the environment and
    // uses it as read; the cell keeps it rounded to whole seconds (halves away from zero), and
    // every later call answers that.
    double for_tick();
    // The threshold in force in whole seconds: the one set for this run, else the environment's.
    double seconds();
    // Sets the threshold for the rest of the run in place of the environment's: clamped to
    // [5, 86400] and rounded to whole seconds (halves away from zero), which it answers. A value
    // that is not a finite number above 0 changes nothing.
    std::optional<std::uint64_t> set(double seconds);

    // Whole seconds once resolved; 0 until then.
    std::atomic<std::uint64_t> EFFECTIVE_IDLE_THRESHOLD_SECS{0};

  private:
    std::uint64_t store_whole(double threshold);
};

// The product's own name, as the front application's name shows it: "mirt" after trimming,
// ignoring ASCII case. Its windows are never counted or recorded.
bool is_product_name(std::string_view app);
// The product's own window: this process's, or one bearing the product's name (a renamed
// executable still has our pid; a second copy of the product still has our name).
bool is_product(const window::ActiveWindowInfo& front);

}  // namespace mirt::recording::activity_policy
