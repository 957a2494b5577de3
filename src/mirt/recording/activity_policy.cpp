#include "mirt/recording/activity_policy.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "support/utf8.hpp"

namespace mirt::recording::activity_policy {

namespace {

std::optional<double> parse_decimal(std::string_view text) {
    // from_chars takes no leading "+"; a decimal number may carry one.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    double value = 0.0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

double idle_threshold_from_setting(std::optional<std::string_view> value) {
    if (!value || !support::is_valid_utf8(*value)) return DEFAULT_IDLE_THRESHOLD_SECS;
    auto number = parse_decimal(support::trim_white_space(*value));
    if (!number || !std::isfinite(*number) || !(*number > 0.0)) {
        return DEFAULT_IDLE_THRESHOLD_SECS;
    }
    return std::clamp(*number, MIN_IDLE_THRESHOLD_SECS, MAX_IDLE_THRESHOLD_SECS);
}

std::uint64_t IdleThreshold::store_whole(double threshold) {
    auto whole = static_cast<std::uint64_t>(std::max<long long>(std::llround(threshold), 1));
    EFFECTIVE_IDLE_THRESHOLD_SECS.store(whole, std::memory_order_relaxed);
    return whole;
}

double IdleThreshold::for_tick() {
    if (auto cell = EFFECTIVE_IDLE_THRESHOLD_SECS.load(std::memory_order_relaxed); cell != 0) {
        return static_cast<double>(cell);
    }
    const char* raw = std::getenv("MIRT_IDLE_THRESHOLD_SECS");
    double threshold =
        idle_threshold_from_setting(raw ? std::optional<std::string_view>(raw) : std::nullopt);
    store_whole(threshold);
    return threshold;
}

double IdleThreshold::seconds() {
    for_tick();
    return static_cast<double>(EFFECTIVE_IDLE_THRESHOLD_SECS.load(std::memory_order_relaxed));
}

std::optional<std::uint64_t> IdleThreshold::set(double seconds) {
    if (!std::isfinite(seconds) || !(seconds > 0.0)) return std::nullopt;
    return store_whole(std::clamp(seconds, MIN_IDLE_THRESHOLD_SECS, MAX_IDLE_THRESHOLD_SECS));
}

bool is_product_name(std::string_view app) {
    auto name = support::trim_white_space(app);
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::ranges::equal(name, std::string_view("mirt"),
                              [&](char a, char b) { return lower(a) == b; });
}

bool is_product(const window::ActiveWindowInfo& front) {
    return front.own || is_product_name(front.app);
}

}  // namespace mirt::recording::activity_policy
