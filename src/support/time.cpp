#include "support/time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace mirt::support {
namespace {

struct Split {
    std::time_t seconds;
    long nanosecond;
};

Split split(WallTime when) {
    auto secs = std::chrono::floor<std::chrono::seconds>(when);
    return {static_cast<std::time_t>(secs.time_since_epoch().count()),
            static_cast<long>((when - secs).count())};
}

std::string fraction(long nanosecond) {
    if (nanosecond == 0) return "";
    if (nanosecond % 1'000'000 == 0) return fmt::format(".{:03}", nanosecond / 1'000'000);
    if (nanosecond % 1'000 == 0) return fmt::format(".{:06}", nanosecond / 1'000);
    return fmt::format(".{:09}", nanosecond);
}

}  // namespace

LocalFields local_fields(WallTime when) {
    auto [seconds, nanosecond] = split(when);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
            tm.tm_min,         tm.tm_sec,     nanosecond};
}

std::chrono::seconds utc_offset(WallTime when) {
    auto seconds = split(when).seconds;
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return std::chrono::seconds(tm.tm_gmtoff);
}

std::string format_rfc3339_local(WallTime when) {
    auto [seconds, nanosecond] = split(when);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    long offset_minutes = tm.tm_gmtoff / 60;
    char sign = offset_minutes < 0 ? '-' : '+';
    if (offset_minutes < 0) offset_minutes = -offset_minutes;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       fraction(nanosecond), sign, offset_minutes / 60, offset_minutes % 60);
}

WallTime wall_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string format_utc_seconds(WallTime when) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    auto days = std::chrono::floor<std::chrono::days>(seconds);
    std::chrono::year_month_day date(days);
    std::chrono::hh_mm_ss time(seconds - days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::expected<WallTime, std::string> parse_utc_seconds(std::string_view text) {
    auto invalid = [&] { return std::unexpected(fmt::format("invalid UTC time \"{}\"", text)); };
    // Digits at fixed places, separators between them.
    static constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != pattern.size()) return invalid();
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return invalid();
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    std::chrono::year_month_day date(std::chrono::year(number(0, 4)),
                                     std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                     std::chrono::day(static_cast<unsigned>(number(8, 2))));
    int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return invalid();
    auto when = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                std::chrono::minutes(minute) + std::chrono::seconds(second);
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(when);
}

}  // namespace mirt::support
