// The privacy commands: pausing and resuming recording, the hiding rules, what was recorded
// last and the idle threshold. They form a permission of their own, granted like the
// application's other commands.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "mirt/commands.hpp"
#include "mirt/recording/activity_policy.hpp"
#include "mirt/recording/outbox.hpp"
#include "mirt/recording/switch.hpp"
#include "support/time.hpp"

namespace mirt::commands {
namespace {

using platform::Json;
using Result = std::expected<Json, std::string>;
using Body = Result (*)(const App& app, const Json& args);

struct PrivacyCommand {
    std::string_view name;
    Body body;
};

std::unexpected<std::string> invalid(std::string_view command, std::string_view key,
                                     std::string_view why) {
    return std::unexpected(invalid_arg(command, key, why));
}

// A number under `key` (or null, where `null_allowed`).
std::expected<std::optional<double>, std::string> number_arg(std::string_view command,
                                                             const Json& args, std::string_view key,
                                                             bool null_allowed) {
    if (!args.is_object()) return invalid(command, key, "expected an object");
    auto number = support::member<double>(args, key);
    if (number) return *number;
    if (number.error().kind == support::MemberError::Kind::null && null_allowed) {
        return std::nullopt;
    }
    return std::unexpected(invalid_arg(command, key, number.error(), "a number"));
}

Result pause_tracking(const App& app, const Json& args) {
    auto minutes = number_arg("pause_tracking", args, "minutes", true);
    if (!minutes) return std::unexpected(minutes.error());
    std::optional<std::chrono::nanoseconds> length;
    if (*minutes) {
        const double max = static_cast<double>(recording::RecordingSwitch::MAX_PAUSE.count());
        if (!(**minutes > 0.0) || **minutes > max) {
            return invalid("pause_tracking", "minutes",
                           fmt::format("expected a number of minutes above 0 and at most {}, or "
                                       "null for until resumed",
                                       recording::RecordingSwitch::MAX_PAUSE.count()));
        }
        length = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double, std::ratio<60>>(**minutes));
    }
    auto paused = app.recording_switch->pause(length);
    if (!paused) return std::unexpected(paused.error());
    return recording::to_json(*paused);
}

Result set_idle_threshold(const App& app, const Json& args) {
    auto seconds = number_arg("set_idle_threshold", args, "seconds", false);
    if (!seconds) return std::unexpected(seconds.error());
    auto set = app.idle_threshold->set(**seconds);
    if (!set) return invalid("set_idle_threshold", "seconds", "expected a number above 0");
    return Json(*set);
}

Result recent_records(const App& app, const Json&) {
    Json records = Json::array();
    for (const auto& record : app.outbox->recent()) {
        records.push_back({{"sentAt", record.sent_at}, {"body", record.body}});
    }
    return Json{{"records", records}, {"firedToday", app.privacy->fired_today()}};
}

// An optional instant under `key`: left out or null is an open end.
std::expected<std::optional<support::WallTime>, std::string> instant_arg(const Json& args,
                                                                         std::string_view key) {
    constexpr std::string_view command = "forget_recent_records";
    if (!args.is_object()) return invalid(command, key, "expected an object");
    auto text = support::member<std::string>(args, key);
    if (!text) {
        using Kind = support::MemberError::Kind;
        if (text.error().kind == Kind::missing || text.error().kind == Kind::null) {
            return std::nullopt;
        }
        return std::unexpected(invalid_arg(command, key, text.error(), "an RFC 3339 time or null"));
    }
    auto when = support::parse_rfc3339(*text);
    if (!when) return invalid(command, key, when.error());
    return *when;
}

// The page calls it once the engine has deleted a range, so that what was recorded no longer
// shows it and nothing held back posts it again.
Result forget_recent_records(const App& app, const Json& args) {
    auto from = instant_arg(args, "from");
    if (!from) return std::unexpected(from.error());
    auto to = instant_arg(args, "to");
    if (!to) return std::unexpected(to.error());
    return Json(app.outbox->forget({*from, *to}));
}

// clang-format off
constexpr std::array<PrivacyCommand, PRIVACY_NAMES.size()> TABLE{{
    {"get_tracking_state", [](const App& app, const Json&) -> Result {
        return recording::to_json(app.recording_switch->state()); }},
    {"pause_tracking", pause_tracking},
    {"resume_tracking", [](const App& app, const Json&) -> Result {
        return recording::to_json(app.recording_switch->resume()); }},
    {"get_privacy_rules", [](const App& app, const Json&) -> Result {
        return app.privacy->describe(); }},
    {"set_privacy_rules", [](const App& app, const Json& args) -> Result {
        return app.privacy->replace(args); }},
    {"get_recent_records", recent_records},
    {"forget_recent_records", forget_recent_records},
    {"get_idle_threshold", [](const App& app, const Json&) -> Result {
        return Json(static_cast<std::uint64_t>(app.idle_threshold->seconds())); }},
    {"set_idle_threshold", set_idle_threshold},
}};
// clang-format on

static_assert(std::ranges::equal(TABLE, PRIVACY_NAMES, {}, &PrivacyCommand::name));

}  // namespace

std::optional<std::expected<Json, std::string>> run_privacy_command(const App& app,
                                                                    std::string_view name,
                                                                    const Json& args) {
    auto found = std::ranges::find(TABLE, name, &PrivacyCommand::name);
    if (found == TABLE.end()) return std::nullopt;
    try {
        return found->body(app, args);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("command {} failed: {}", name, e.what()));
    }
}

}  // namespace mirt::commands
