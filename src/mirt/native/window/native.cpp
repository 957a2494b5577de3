#include "mirt/native/window/native.hpp"

#include <unistd.h>

#include <cmath>
#include <limits>

#include "support/utf8.hpp"

namespace mirt::native::window {
namespace {

using Bounds = std::tuple<std::int32_t, std::int32_t, std::uint32_t, std::uint32_t>;

std::optional<std::int64_t> exact_i64(const platform::DictValue& value) {
    if (auto i = std::get_if<std::int64_t>(&value)) return *i;
    if (auto d = std::get_if<double>(&value)) {
        // [-2^63, 2^63): both ends are exact doubles.
        constexpr double limit = 9223372036854775808.0;
        if (std::trunc(*d) == *d && *d >= -limit && *d < limit) {
            return static_cast<std::int64_t>(*d);
        }
    }
    return std::nullopt;
}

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

// The rectangle of a bounds dictionary, when it qualifies a front window.
std::optional<Bounds> qualifying_bounds(const platform::WindowDict& window) {
    auto it = window.find(std::string(platform::window_key::bounds));
    if (it == window.end()) return std::nullopt;
    auto dict = std::get_if<platform::BoundsDict>(&it->second);
    if (!dict) return std::nullopt;
    double rect[4];
    const char* names[4] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        auto field = dict->fields.find(names[i]);
        if (field == dict->fields.end()) return std::nullopt;
        rect[i] = field->second;
    }
    if (!(rect[2] > 0.0) || !(rect[3] > 0.0)) return std::nullopt;
    auto width = saturating_cast<std::uint32_t>(rect[2]);
    auto height = saturating_cast<std::uint32_t>(rect[3]);
    if (width < 2 || height < 2) return std::nullopt;
    return Bounds{saturating_cast<std::int32_t>(rect[0]), saturating_cast<std::int32_t>(rect[1]),
                  width, height};
}

struct FrontWindow {
    Bounds bounds;
    std::optional<std::string> title;
    std::optional<std::int64_t> number;
};

std::optional<FrontWindow> find_front_window(platform::Desktop& desktop, std::int32_t pid) {
    auto windows = desktop.window_list();
    if (!windows) return std::nullopt;
    for (const auto& window : *windows) {
        if (dict_i64(window, platform::window_key::owner_pid) != pid) continue;
        if (dict_i64(window, platform::window_key::layer) != 0) continue;
        auto bounds = qualifying_bounds(window);
        if (!bounds) continue;
        return FrontWindow{*bounds, dict_string(window, platform::window_key::name),
                           dict_i64(window, platform::window_key::number)};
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

std::optional<std::string> dict_string(const platform::WindowDict& dict, std::string_view key) {
    auto it = dict.find(std::string(key));
    if (it == dict.end()) return std::nullopt;
    if (auto s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

std::optional<std::int64_t> dict_i64(const platform::WindowDict& dict, std::string_view key) {
    auto it = dict.find(std::string(key));
    if (it == dict.end()) return std::nullopt;
    return exact_i64(it->second);
}

std::optional<ActiveWindowInfo> probe_front_window(platform::Desktop& desktop) {
    auto app = desktop.frontmost_application();
    if (!app) return std::nullopt;
    auto front = find_front_window(desktop, app->pid);

    std::optional<std::string> title = front ? front->title : std::nullopt;
    std::optional<std::int64_t> number = front ? front->number : std::nullopt;
    // The accessibility interface is slower and may be denied: ask it only for what is missing.
    if (!front || !title || title->empty() || !number) {
        if (auto focused = desktop.focused_window(app->pid)) {
            auto ax_title = focused->title ? std::get_if<std::string>(&*focused->title) : nullptr;
            if ((!title || title->empty()) && ax_title) title = *ax_title;
            if (!number && focused->number) number = exact_i64(*focused->number);
        }
    }

    ActiveWindowInfo info;
    info.app = support::decode_utf8_lossy(app->name);
    if (info.app.empty()) info.app = "Unknown";
    info.title = title.value_or("");
    if (number) info.window_id = static_cast<std::uint64_t>(*number);
    if (front) info.bounds = front->bounds;
    info.own = app->pid == static_cast<std::int32_t>(::getpid());
    for (const auto& alias : app->aliases)
        info.app_aliases.push_back(support::decode_utf8_lossy(alias));
    return info;
}

bool tracking_surface_unavailable(platform::Desktop& desktop) {
    if (desktop.display_asleep()) return true;
    return desktop.screen_locked();
}

}  // namespace mirt::native::window
