#pragma once
// The direct front-window probe: the frontmost application, its front window from the window
// list, completed from the accessibility interface when the list tells too little. No state,
// no locks: every call asks the desktop afresh, from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/desktop.hpp"
#include "support/json.hpp"

namespace mirt::recording::window {

struct ActiveWindowInfo {
    std::string app;  // never empty: "Unknown" stands for an empty name
    std::string title;
    std::optional<std::uint64_t> window_id;
    // x, y, width, height in global screen points.
    std::optional<std::tuple<std::int32_t, std::int32_t, std::uint32_t, std::uint32_t>> bounds;
    // The front application is this process (known only from the probe; never reported).
    bool own = false;
    // Other names the application goes by, for the hiding rules (never reported).
    std::vector<std::string> app_aliases{};
    // The hiding rule that blanked the title, when one did.
    std::optional<std::string> redacted{};

    bool operator==(const ActiveWindowInfo&) const = default;
};

// {"app","title","windowId","bounds"} in that order; absent values as null; then "redacted"
// when a hiding rule blanked the title.
support::Json to_json(const ActiveWindowInfo& info);

// Nothing only when no application is frontmost.
std::optional<ActiveWindowInfo> probe_front_window(platform::Desktop& desktop);

// True when the display sleeps or the screen is locked; the lock state is not read while the
// display sleeps.
bool screen_unavailable(platform::Desktop& desktop);

}  // namespace mirt::recording::window
