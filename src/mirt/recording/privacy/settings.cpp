#include "mirt/recording/privacy/settings.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "mirt/config.hpp"
#include "platform/system.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/private_dir.hpp"

namespace mirt::recording::privacy {
namespace {

void parse_rules(const support::Json& list, Parsed& parsed) {
    if (!list.is_array()) {
        parsed.problems.push_back(R"("rules" must be a list)");
        return;
    }
    if (list.size() > MAX_RULES) {
        parsed.problems.push_back(fmt::format("more than {} rules", MAX_RULES));
    }
    std::set<std::string> names;
    for (const auto& item : list) {
        auto rule = rule_from_json(item);
        if (!rule) {
            parsed.problems.push_back(rule.error());
        } else if (is_default_rule(rule->name) || !names.insert(rule->name).second) {
            parsed.problems.push_back(
                fmt::format("rule \"{}\": the name is taken by another rule", rule->name));
        } else if (parsed.rules.size() < MAX_RULES) {
            parsed.rules.push_back(std::move(*rule));
        }
    }
}

void parse_disabled(const support::Json& list, Parsed& parsed) {
    if (!list.is_array()) {
        parsed.problems.push_back(R"("disabledDefaults" must be a list of names)");
        return;
    }
    for (const auto& item : list) {
        if (item.is_string() && is_default_rule(item.get<std::string>())) {
            parsed.disabled_defaults.push_back(item.get<std::string>());
        } else {
            parsed.problems.push_back(
                fmt::format(R"("disabledDefaults": {} is no built-in rule)", item.dump()));
        }
    }
}

support::Json document(const Parsed& parsed) {
    support::Json rules = support::Json::array();
    for (const Rule& rule : parsed.rules) rules.push_back(to_json(rule));
    return {{"version", 1}, {"rules", rules}, {"disabledDefaults", parsed.disabled_defaults}};
}

}  // namespace

Parsed parse_settings(const support::Json& json) {
    Parsed parsed;
    if (!json.is_object()) {
        parsed.problems.push_back("the settings must be a JSON object");
        return parsed;
    }
    for (const auto& [key, value] : json.items()) {
        if (key == "rules") {
            parse_rules(value, parsed);
        } else if (key == "disabledDefaults") {
            parse_disabled(value, parsed);
        } else if (key != "version" || value != 1) {
            parsed.problems.push_back(fmt::format("unknown member \"{}\"", key));
        }
    }
    return parsed;
}

std::vector<Rule> rules_in_force(const Parsed& parsed) {
    std::vector<Rule> rules;
    for (const Rule& rule : default_rules()) {
        bool off =
            parsed.problems.empty() && std::ranges::find(parsed.disabled_defaults, rule.name) !=
                                           parsed.disabled_defaults.end();
        if (!off) rules.push_back(rule);
    }
    rules.insert(rules.end(), parsed.rules.begin(), parsed.rules.end());
    return rules;
}

std::optional<std::filesystem::path> settings_path() {
    auto dir = platform::config_dir();
    if (!dir) return std::nullopt;
    return *dir / config::IDENTIFIER / SETTINGS_FILE;
}

Settings::Settings(std::optional<std::filesystem::path> file, Clock now)
    : file_(std::move(file)), now_(std::move(now)) {
    load();
}

void Settings::load() {
    in_force_ = rules_in_force(parsed_);
    if (!file_) return;
    std::error_code error;
    if (!std::filesystem::exists(*file_, error) && !error) return;
    auto text = support::read_file(*file_);
    if (!text) {
        parsed_.problems.push_back(fmt::format("cannot be read: {}", text.error()));
    } else {
        auto json = support::parse_json_strict(*text);
        parsed_ = json ? parse_settings(*json) : Parsed{};
        if (!json) parsed_.problems.push_back(fmt::format("not valid JSON: {}", json.error()));
    }
    in_force_ = rules_in_force(parsed_);
    for (const auto& problem : parsed_.problems) {
        log::get(log::RECORDER)
            ->warn("privacy rules: {}: {}; the built-in rules stay on", file_->string(), problem);
    }
}

Verdict Settings::judge(const Front& front, bool count) {
    std::lock_guard lock(mutex_);
    Verdict verdict = privacy::judge(in_force_, front);
    if (count) count_fired(verdict.fired);
    return verdict;
}

void Settings::count_fired(const std::vector<std::string>& names) {
    if (names.empty()) return;
    const auto now = now_();
    if (auto day = today(); day != fired_day_) {
        fired_.clear();
        fired_day_ = day;
    }
    for (const auto& name : names) {
        auto rule = std::ranges::find(in_force_, name, &Rule::name);
        Fired& fired = fired_[name];
        fired.action = action_name(rule->action);
        ++fired.count;
        fired.last_at = support::format_rfc3339_local(now);
    }
}

std::string Settings::today() const {
    auto fields = support::local_fields(now_());
    return fmt::format("{:04}-{:02}-{:02}", fields.year, fields.month, fields.day);
}

support::Json Settings::describe() const {
    std::lock_guard lock(mutex_);
    support::Json defaults = support::Json::array();
    for (const Rule& rule : default_rules()) {
        bool on = std::ranges::find(in_force_, rule.name, &Rule::name) != in_force_.end();
        defaults.push_back({{"name", rule.name},
                            {"description", rule.description},
                            {"action", action_name(rule.action)},
                            {"enabled", on}});
    }
    support::Json json = document(parsed_);
    return {{"path", file_ ? support::Json(file_->string()) : support::Json(nullptr)},
            {"rules", json["rules"]},
            {"defaults", defaults},
            {"problems", parsed_.problems}};
}

std::expected<support::Json, std::string> Settings::replace(const support::Json& args) {
    if (!args.is_object()) return std::unexpected("privacy rules: expected an object");
    support::Json wanted = {
        {"version", 1},
        {"rules", args.value("rules", support::Json::array())},
        {"disabledDefaults", args.value("disabledDefaults", support::Json::array())}};
    Parsed parsed = parse_settings(wanted);
    if (!parsed.problems.empty()) {
        return std::unexpected("privacy rules: " +
                               fmt::format("{}", fmt::join(parsed.problems, "; ")));
    }
    if (!file_) return std::unexpected("privacy rules: the configuration folder is not known");
    if (auto dir = support::make_private_dir(file_->parent_path()); !dir) {
        return std::unexpected(
            fmt::format("privacy rules: {}: {}", file_->parent_path().string(), dir.error()));
    }
    auto written = support::write_file_atomic(*file_, document(parsed).dump(2) + "\n");
    if (!written) {
        return std::unexpected(
            fmt::format("privacy rules: {}: {}", file_->string(), written.error()));
    }
    {
        std::lock_guard lock(mutex_);
        parsed_ = std::move(parsed);
        in_force_ = rules_in_force(parsed_);
    }
    return describe();
}

support::Json Settings::fired_today() const {
    std::lock_guard lock(mutex_);
    support::Json list = support::Json::array();
    if (fired_day_ != today()) return list;
    for (const auto& [name, fired] : fired_) {
        list.push_back({{"rule", name},
                        {"action", fired.action},
                        {"count", fired.count},
                        {"lastAt", fired.last_at}});
    }
    return list;
}

Screened screen(Settings& settings, window::ActiveWindowInfo info, bool count) {
    std::vector<std::string> names{info.app};
    names.insert(names.end(), info.app_aliases.begin(), info.app_aliases.end());
    Verdict verdict = settings.judge(Front{std::move(names), info.title}, count);
    if (verdict.hidden_by) {
        info.title.clear();
        info.redacted = verdict.hidden_by;
    }
    if (verdict.rename_to) info.app = *verdict.rename_to;
    return {std::move(info), verdict.skip};
}

}  // namespace mirt::recording::privacy
