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

}  // namespace mirt::support
