#include "mirt/recording/window/probe.hpp"

#include <unistd.h>

#include <cmath>
#include <limits>

#include "support/utf8.hpp"

namespace mirt::recording::window {
namespace {

using Bounds = std::tuple<std::int32_t, std::int32_t, std::uint32_t, std::uint32_t>;

// Cut toward zero, saturating at the type's limits; NaN becomes 0.
template <typename T>
T saturating_cast(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<T>::min())) {
        return std::numeric_limits<T>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<T>::max())) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
}

// The rectangle of a window's bounds, when it qualifies a front window.
std::optional<Bounds> qualifying_bounds(const platform::WindowBounds& rect) {
    if (!(rect.width > 0.0) || !(rect.height > 0.0)) return std::nullopt;
    auto width = saturating_cast<std::uint32_t>(rect.width);
    auto height = saturating_cast<std::uint32_t>(rect.height);
    if (width < 2 || height < 2) return std::nullopt;
    return Bounds{saturating_cast<std::int32_t>(rect.x), saturating_cast<std::int32_t>(rect.y),
                  width, height};
}

struct FrontWindow {
    Bounds bounds;
    std::optional<std::string> title;
    std::optional<std::uint64_t> id;
};

std::optional<FrontWindow> find_front_window(platform::Desktop& desktop, std::int32_t pid) {
    auto windows = desktop.window_list();
    if (!windows) return std::nullopt;
    for (const auto& window : *windows) {
        if (window.pid != pid || window.layer != 0) continue;
        auto bounds = qualifying_bounds(window.bounds);
        if (!bounds) continue;
        return FrontWindow{*bounds, window.title, window.id};
    }
    return std::nullopt;
}

}  // namespace

support::Json to_json(const ActiveWindowInfo& info) {
    support::Json json = support::Json::object();
    json["app"] = info.app;
    json["title"] = info.title;
    json["windowId"] = info.window_id ? support::Json(*info.window_id) : support::Json(nullptr);
    if (info.bounds) {
        auto [x, y, width, height] = *info.bounds;
        json["bounds"] = support::Json::array({x, y, width, height});
    } else {
        json["bounds"] = nullptr;
    }
    if (info.redacted) json["redacted"] = *info.redacted;
    return json;
}

std::optional<ActiveWindowInfo> probe_front_window(platform::Desktop& desktop) {
    auto app = desktop.frontmost_application();
    if (!app) return std::nullopt;
    auto front = find_front_window(desktop, app->pid);

    std::optional<std::string> title = front ? front->title : std::nullopt;
    std::optional<std::uint64_t> id = front ? front->id : std::nullopt;
    // The accessibility interface is slower and may be denied: ask it only for what is missing.
    if (!front || !title || title->empty() || !id) {
        if (auto focused = desktop.focused_window(app->pid)) {
            if ((!title || title->empty()) && focused->title) title = focused->title;
            if (!id) id = focused->id;
        }
    }

    ActiveWindowInfo info;
    info.app = support::decode_utf8_lossy(app->name);
    if (info.app.empty()) info.app = "Unknown";
    info.title = title.value_or("");
    info.window_id = id;
    if (front) info.bounds = front->bounds;
    info.own = app->pid == static_cast<std::int32_t>(::getpid());
    for (const auto& alias : app->aliases)
        info.app_aliases.push_back(support::decode_utf8_lossy(alias));
    return info;
}

bool screen_unavailable(platform::Desktop& desktop) {
    if (desktop.display_asleep()) return true;
    return desktop.screen_locked();
}

}  // namespace mirt::recording::window
