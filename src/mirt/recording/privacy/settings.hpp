#pragma once
// The user's hiding rules as kept in "privacy.json" in the application's configuration folder
// ($XDG_CONFIG_HOME/<identifier>/, 0700; the file 0600, replaced atomically), the rules in force
// and which of them fired today. A missing file means the built-in rules alone. A damaged file
// is reported (log and page) and never hides less than the built-in rules: they all stay on,
// whatever it says about switching them off, beside the rules of it that are sound.
//
//   {"version": 1, "rules": [rule…], "disabledDefaults": [built-in rule name…]}

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mirt/recording/privacy/rules.hpp"
#include "mirt/recording/window/probe.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace mirt::recording::privacy {

inline constexpr const char* SETTINGS_FILE = "privacy.json";
inline constexpr std::size_t MAX_RULES = 200;

// The settings a JSON document holds; `problems` lists what is wrong with it, each for the user.
struct Parsed {
    std::vector<Rule> rules;
    std::vector<std::string> disabled_defaults;
    std::vector<std::string> problems;
};
Parsed parse_settings(const support::Json& json);
// The rules in force for what was parsed: the built-in ones (all of them when anything was
// wrong), then the user's.
std::vector<Rule> rules_in_force(const Parsed& parsed);

// $XDG_CONFIG_HOME/<identifier>/privacy.json; none when the configuration folder is unknown.
std::optional<std::filesystem::path> settings_path();

class Settings {
  public:
    using Clock = std::function<support::WallTime()>;

    // Reads the file now; a damaged one is logged at warn level. No file: the built-in rules.
    explicit Settings(std::optional<std::filesystem::path> file = settings_path(),
                      Clock now = support::wall_now);

    // The verdict on the window in front; with `count`, rules that fire are counted for today.
    Verdict judge(const Front& front, bool count = true);

    // {"path": string or null, "rules": [rule…], "defaults": [{"name", "description",
    //  "action", "enabled"}…], "problems": [text…]}
    support::Json describe() const;
    // Takes {"rules": [rule…], "disabledDefaults": [name…]}, writes the file and puts the rules
    // in force. Errors ("privacy rules: …") leave file and rules as they were.
    std::expected<support::Json, std::string> replace(const support::Json& args);
    // [{"rule", "action", "count", "lastAt"}…] for the rules that fired today (local time).
    support::Json fired_today() const;

  private:
    struct Fired {
        std::string action;
        std::uint64_t count = 0;
        std::string last_at;
    };
    void load();
    void count_fired(const std::vector<std::string>& names);
    std::string today() const;

    std::optional<std::filesystem::path> file_;
    Clock now_;
    mutable std::mutex mutex_;
    Parsed parsed_;
    std::vector<Rule> in_force_;
    std::string fired_day_;
    std::map<std::string, Fired> fired_;
};

// The window in front as the rules let it be seen: the title blanked, with the rule's name in
// `redacted`, when a rule hides it; the application renamed when a rule renames it. `skipped`
// when a rule skips it: no sample may be taken of it. Only a recorded sample counts the rules
// that fired (`count`); a look at the window in front does not.
struct Screened {
    window::ActiveWindowInfo info;
    bool skipped = false;
};
Screened screen(Settings& settings, window::ActiveWindowInfo info, bool count = true);

}  // namespace mirt::recording::privacy
