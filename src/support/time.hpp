#pragma once
// Local time as RFC 3339: YYYY-MM-DDTHH:MM:SS, a fraction only when the sub-second part is not
// zero (3, 6 or 9 digits, the fewest that show every non-zero digit), then the numeric offset
// +HH:MM or -HH:MM (never Z). The local zone is the process's (TZ, then /etc/localtime).

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace mirt::support {

using WallTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Broken-down local wall-clock fields.
struct LocalFields {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    long nanosecond = 0;
};

LocalFields local_fields(WallTime when);

// How far local time is ahead of UTC at this instant (negative west of Greenwich).
std::chrono::seconds utc_offset(WallTime when);

std::string format_rfc3339_local(WallTime when);

WallTime wall_now();

// Whole seconds in UTC, "YYYY-MM-DDTHH:MM:SSZ": the form of the timestamps in signed statements.
std::string format_utc_seconds(WallTime when);
// Reads exactly that form back. Error: "invalid UTC time \"...\"".
std::expected<WallTime, std::string> parse_utc_seconds(std::string_view text);
// Reads any RFC 3339 instant: "YYYY-MM-DDTHH:MM:SS", an optional fraction of up to 9 digits,
// then "Z" or an offset "+HH:MM" / "-HH:MM". Error: "invalid RFC 3339 time \"...\"".
std::expected<WallTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace mirt::support
