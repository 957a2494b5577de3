#include "mirt/recording/privacy/rules.hpp"

#include <fmt/format.h>
#include <fnmatch.h>

#include <algorithm>

#include "support/utf8.hpp"

namespace mirt::recording::privacy {
namespace {

constexpr std::size_t MAX_NAME = 100;
constexpr std::size_t MAX_TEXT = 1000;
constexpr std::size_t MAX_APPS = 50;

Rule built_in(std::string name, std::string description, std::vector<std::string> apps,
              std::optional<std::string> title_regex) {
    Rule rule{.name = std::move(name),
              .description = std::move(description),
              .apps = std::move(apps),
              .action = Action::blank};
    if (title_regex)
        rule.title = TitleMatch{true, support::BoundedRegex::compile(*title_regex).value()};
    return rule;
}

bool app_matches(const Rule& rule, const Front& front) {
    if (rule.apps.empty()) return true;
    return std::ranges::any_of(rule.apps, [&](const std::string& pattern) {
        return std::ranges::any_of(front.app_names, [&](const std::string& name) {
            return !name.empty() && ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
        });
    });
}

bool title_matches(const Rule& rule, const Front& front) {
    if (!rule.title) return true;
    // A pattern that runs out of its budget on this title may well have matched: hide.
    return rule.title->matcher.search(front.title).value_or(true);
}

std::expected<std::string, std::string> text_member(const support::Json& json, std::string_view key,
                                                    std::size_t longest) {
    auto found = support::member<std::string>(json, key);
    if (!found) {
        using Kind = support::MemberError::Kind;
        const auto kind = found.error().kind;
        if (kind == Kind::missing || kind == Kind::not_object) {
            return std::unexpected(fmt::format("\"{}\" is missing", key));
        }
        return std::unexpected(fmt::format("\"{}\" must be a string", key));
    }
    auto text = std::move(*found);
    if (support::trim_white_space(text).empty()) {
        return std::unexpected(fmt::format("\"{}\" is empty", key));
    }
    if (text.size() > longest) {
        return std::unexpected(fmt::format("\"{}\" is longer than {} bytes", key, longest));
    }
    return text;
}

std::expected<std::vector<std::string>, std::string> apps_from_json(const support::Json& json) {
    auto found = json.find("app");
    if (found == json.end()) return std::vector<std::string>{};
    support::Json list = found->is_string() ? support::Json::array({*found}) : *found;
    if (!list.is_array() || list.empty() || list.size() > MAX_APPS) {
        return std::unexpected(
            fmt::format("\"app\" must be a name or a list of 1 to {} names", MAX_APPS));
    }
    std::vector<std::string> apps;
    for (const auto& item : list) {
        if (!item.is_string() || item.get<std::string>().empty() ||
            item.get<std::string>().size() > MAX_NAME) {
            return std::unexpected(
                fmt::format("\"app\" must hold names of 1 to {} bytes", MAX_NAME));
        }
        apps.push_back(item.get<std::string>());
    }
    return apps;
}

std::expected<std::optional<TitleMatch>, std::string> title_from_json(const support::Json& json) {
    auto found = json.find("title");
    if (found == json.end()) return std::nullopt;
    const bool one_key = found->is_object() && found->size() == 1;
    if (one_key && found->contains("contains")) {
        auto text = text_member(*found, "contains", MAX_TEXT);
        if (!text) return std::unexpected("title: " + text.error());
        auto literal = support::BoundedRegex::literal(*text);
        if (!literal) return std::unexpected("title: contains: " + literal.error());
        return TitleMatch{false, std::move(*literal)};
    }
    if (one_key && found->contains("regex")) {
        auto pattern = text_member(*found, "regex", support::BoundedRegex::MAX_PATTERN);
        if (!pattern) return std::unexpected("title: " + pattern.error());
        auto regex = support::BoundedRegex::compile(*pattern);
        if (!regex) return std::unexpected("title: regex: " + regex.error());
        return TitleMatch{true, std::move(*regex)};
    }
    return std::unexpected(R"("title" must be {"contains": text} or {"regex": pattern})");
}

std::expected<Action, std::string> action_from_json(const support::Json& json) {
    auto found = json.find("action");
    for (Action action : {Action::skip, Action::blank, Action::rename}) {
        if (found != json.end() && *found == action_name(action)) return action;
    }
    return std::unexpected(R"("action" must be "skip", "blank" or "rename")");
}

}  // namespace

const std::vector<Rule>& default_rules() {
    static const std::vector<Rule> rules{
        built_in("private-browsing", "Private browser windows", {},
                 "private browsing|private window|incognito|inprivate"),
        built_in("tor-browser", "Tor Browser", {"tor browser", "torbrowser*", "tor-browser*"},
                 std::nullopt),
        built_in("password-managers", "Password managers",
                 {"keepass*", "org.keepassxc.*", "bitwarden", "1password", "enpass", "seahorse",
                  "org.gnome.seahorse*", "kwalletmanager*", "org.kde.kwalletmanager*"},
                 std::nullopt),
        built_in("password-prompts", "Password and authentication prompts",
                 {"pinentry*", "*polkit*", "gcr-prompter", "org.gnome.keyring.*"}, std::nullopt),
    };
    return rules;
}

bool is_default_rule(std::string_view name) {
    return std::ranges::any_of(default_rules(), [&](const Rule& r) { return r.name == name; });
}

std::string_view action_name(Action action) {
    switch (action) {
        case Action::skip:
            return "skip";
        case Action::blank:
            return "blank";
        case Action::rename:
            return "rename";
    }
    return "blank";
}

Verdict judge(const std::vector<Rule>& rules, const Front& front) {
    Verdict verdict;
    std::optional<std::string> first_blank;
    for (const Rule& rule : rules) {
        if (!app_matches(rule, front) || !title_matches(rule, front)) continue;
        verdict.fired.push_back(rule.name);
        if (rule.action == Action::skip && !verdict.skip) {
            verdict.skip = true;
            verdict.hidden_by = rule.name;
        } else if (rule.action == Action::blank && !first_blank) {
            first_blank = rule.name;
        } else if (rule.action == Action::rename && !verdict.rename_to) {
            verdict.rename_to = rule.rename_to;
        }
    }
    if (!verdict.hidden_by) verdict.hidden_by = first_blank;
    return verdict;
}

std::expected<Rule, std::string> rule_from_json(const support::Json& json) {
    if (!json.is_object()) return std::unexpected("a rule must be an object");
    static constexpr std::string_view KNOWN[] = {"name", "app", "title", "action", "renameTo"};
    for (const auto& [key, value] : json.items()) {
        if (std::ranges::find(KNOWN, key) == std::end(KNOWN)) {
            return std::unexpected(fmt::format("unknown member \"{}\"", key));
        }
    }
    auto name = text_member(json, "name", MAX_NAME);
    if (!name) return std::unexpected(name.error());
    auto fail = [&](const std::string& why) {
        return std::unexpected(fmt::format("rule \"{}\": {}", *name, why));
    };
    auto apps = apps_from_json(json);
    if (!apps) return fail(apps.error());
    auto title = title_from_json(json);
    if (!title) return fail(title.error());
    if (apps->empty() && !*title) return fail(R"(it needs "app" or "title")");
    auto action = action_from_json(json);
    if (!action) return fail(action.error());
    Rule rule{
        .name = *name, .apps = std::move(*apps), .title = std::move(*title), .action = *action};
    if (*action == Action::rename) {
        auto to = text_member(json, "renameTo", MAX_NAME);
        if (!to) return fail(to.error());
        rule.rename_to = *to;
    } else if (json.contains("renameTo")) {
        return fail(R"("renameTo" goes only with "rename")");
    }
    return rule;
}

support::Json to_json(const Rule& rule) {
    support::Json json = support::Json::object();
    json["name"] = rule.name;
    if (!rule.apps.empty()) json["app"] = rule.apps;
    if (rule.title) {
        json["title"] = {
            {rule.title->is_regex ? "regex" : "contains", rule.title->matcher.pattern()}};
    }
    json["action"] = action_name(rule.action);
    if (rule.action == Action::rename) json["renameTo"] = rule.rename_to;
    return json;
}

}  // namespace mirt::recording::privacy
