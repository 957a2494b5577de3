#include "support/time.hpp"

#include <fmt/format.h>

#include <ctime>
#include <optional>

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

namespace {

// Whether `text` has digits where `pattern` has 'd' and the same characters elsewhere.
bool fits(std::string_view text, std::string_view pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
    }
    return true;
}

int number(std::string_view digits) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// "YYYY-MM-DDTHH:MM:SS" read as UTC; none when it is not a real date and time.
std::optional<WallTime> date_time(std::string_view text) {
    if (!fits(text, "dddd-dd-ddTdd:dd:dd")) return std::nullopt;
    std::chrono::year_month_day date(
        std::chrono::year(number(text.substr(0, 4))),
        std::chrono::month(static_cast<unsigned>(number(text.substr(5, 2)))),
        std::chrono::day(static_cast<unsigned>(number(text.substr(8, 2)))));
    int hour = number(text.substr(11, 2)), minute = number(text.substr(14, 2)),
        second = number(text.substr(17, 2));
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    auto when = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                std::chrono::minutes(minute) + std::chrono::seconds(second);
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(when);
}

constexpr std::size_t DATE_TIME = 19;  // the length of "YYYY-MM-DDTHH:MM:SS"

}  // namespace

std::expected<WallTime, std::string> parse_utc_seconds(std::string_view text) {
    auto when = text.size() == DATE_TIME + 1 && text.back() == 'Z'
                    ? date_time(text.substr(0, DATE_TIME))
                    : std::nullopt;
    if (!when) return std::unexpected(fmt::format("invalid UTC time \"{}\"", text));
    return *when;
}

std::expected<WallTime, std::string> parse_rfc3339(std::string_view text) {
    auto invalid = [&] {
        return std::unexpected(fmt::format("invalid RFC 3339 time \"{}\"", text));
    };
    auto when = date_time(text.substr(0, DATE_TIME));
    if (!when) return invalid();
    std::string_view rest = text.substr(DATE_TIME);
    if (rest.starts_with('.')) {
        std::size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        std::string_view fraction = rest.substr(1, digits - 1);
        if (fraction.empty() || fraction.size() > 9) return invalid();
        long nanoseconds = number(fraction);
        for (std::size_t i = fraction.size(); i < 9; ++i) nanoseconds *= 10;
        *when += std::chrono::nanoseconds(nanoseconds);
        rest.remove_prefix(digits);
    }
    if (rest == "Z" || rest == "z") return *when;
    if (!fits(rest, "+dd:dd") && !fits(rest, "-dd:dd")) return invalid();
    int hours = number(rest.substr(1, 2)), minutes = number(rest.substr(4, 2));
    if (hours > 23 || minutes > 59) return invalid();
    auto offset = std::chrono::hours(hours) + std::chrono::minutes(minutes);
    return rest[0] == '+' ? *when - offset : *when + offset;
}

}  // namespace mirt::support
