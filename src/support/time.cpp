#include "support/time.hpp"

#include <fmt/format.h>

#include <ctime>
#include <vector>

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

bool same_fields(const std::tm& a, const LocalFields& f) {
    return a.tm_year + 1900 == f.year && a.tm_mon + 1 == f.month && a.tm_mday == f.day &&
           a.tm_hour == f.hour && a.tm_min == f.minute && a.tm_sec == f.second;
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

std::optional<WallTime> unique_local_instant(const LocalFields& fields) {
    // mktime resolves a gap or a fold silently; try both daylight-saving readings and keep
    // those that show the same fields again.
    std::vector<std::time_t> found;
    for (int isdst : {0, 1}) {
        std::tm tm{};
        tm.tm_year = fields.year - 1900;
        tm.tm_mon = fields.month - 1;
        tm.tm_mday = fields.day;
        tm.tm_hour = fields.hour;
        tm.tm_min = fields.minute;
        tm.tm_sec = fields.second;
        tm.tm_isdst = isdst;
        std::time_t t = std::mktime(&tm);
        std::tm back{};
        if (!localtime_r(&t, &back) || !same_fields(back, fields)) continue;
        if (found.empty() || found.front() != t) found.push_back(t);
    }
    if (found.size() != 1) return std::nullopt;
    return WallTime(std::chrono::seconds(found.front())) +
           std::chrono::nanoseconds(fields.nanosecond);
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

}  // namespace mirt::support
