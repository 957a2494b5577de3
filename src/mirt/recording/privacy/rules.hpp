#pragma once
// Hiding rules: what of the window in front may be recorded. They are applied in the shell,
// before a sample exists, so a title a rule hides never leaves this process. A rule names the
// application (any of the names it goes by) and/or the title, and says what to do: skip the
// sample, blank the title, or rename the application. Built-in rules hide private browser
// windows and password managers; the user may switch them off and add rules of their own.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bounded_regex.hpp"
#include "support/json.hpp"

namespace mirt::recording::privacy {

enum class Action { skip, blank, rename };

// A case-insensitive substring, or a regular expression (case-insensitive, bounded).
struct TitleMatch {
    bool is_regex = false;
    support::BoundedRegex matcher;
};

struct Rule {
    std::string name{};
    std::string description{};  // built-in rules only
    // Shell-style patterns (*, ?, [...]) matched case-insensitively against every name the
    // application goes by: WM_CLASS instance and class, Wayland app id, executable name.
    std::vector<std::string> apps{};
    std::optional<TitleMatch> title{};
    Action action = Action::blank;
    std::string rename_to{};  // for Action::rename
};

// What the window in front is known by.
struct Front {
    std::vector<std::string> app_names;
    std::string title;
};

struct Verdict {
    bool skip = false;
    std::optional<std::string> hidden_by;  // the first rule that skips, else the first that blanks
    std::optional<std::string> rename_to;  // the application's name to record
    std::vector<std::string> fired;        // every rule that matched, in order
};

// The built-in rules, on unless the user switches them off.
const std::vector<Rule>& default_rules();
bool is_default_rule(std::string_view name);

// Every rule that matches counts: a skip wins over everything, a blank over a rename, so no
// rule can make another one hide less. A rule whose regular expression fails on this title
// counts as matching.
Verdict judge(const std::vector<Rule>& rules, const Front& front);

std::string_view action_name(Action action);

// A user rule as the page and the settings file write it:
//   {"name", "app": pattern or [pattern], "title": {"contains": text} or {"regex": pattern},
//    "action": "skip" | "blank" | "rename", "renameTo": text}
// "app" or "title" (or both) must be given; "renameTo" only, and always, with "rename".
std::expected<Rule, std::string> rule_from_json(const support::Json& json);
support::Json to_json(const Rule& rule);

}  // namespace mirt::recording::privacy
