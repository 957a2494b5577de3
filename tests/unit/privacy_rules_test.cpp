// The hiding rules: which windows they match, how their actions combine, the bound on regular
// expressions, rules as the page writes them, and the settings file, sound and damaged.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mirt/recording/privacy/rules.hpp"
#include "mirt/recording/privacy/settings.hpp"
#include "support/log.hpp"
#include "support/test_env.hpp"

namespace {

using namespace mirt::recording::privacy;
using mirt::support::Json;

std::vector<Rule> user_rules(const Json& rules) {
    Json settings = Json::object();
    settings["rules"] = rules;
    Parsed parsed = parse_settings(settings);
    EXPECT_TRUE(parsed.problems.empty()) << Json(parsed.problems).dump();
    return parsed.rules;
}

TEST(PrivacyRules, BuiltInRulesBlankPrivateWindowsAndPasswordManagersOnly) {
    struct Case {
        std::vector<std::string> app;
        std::string title;
        std::optional<std::string> hidden_by;
    } cases[] = {
        {{"firefox", "Navigator"}, "Bank — Mozilla Firefox Private Browsing", "private-browsing"},
        {{"Chromium"}, "New Tab - Chromium (Incognito)", "private-browsing"},
        {{"Microsoft-edge"}, "News - InPrivate - Microsoft Edge", "private-browsing"},
        {{"Brave-browser"}, "Private window - Brave", "private-browsing"},
        {{"Navigator", "Tor Browser"}, "Search", "tor-browser"},
        {{"XLogo", "keepassxc"}, "Passwords.kdbx - KeePassXC", "password-managers"},
        {{"org.keepassxc.KeePassXC"}, "Passwords.kdbx", "password-managers"},
        {{"KeePass2"}, "Database", "password-managers"},
        {{"Bitwarden"}, "Vault", "password-managers"},
        {{"1Password"}, "All items", "password-managers"},
        {{"kwalletmanager5"}, "Wallet", "password-managers"},
        {{"org.gnome.seahorse.Application"}, "Passwords and Keys", "password-managers"},
        {{"Pinentry-gtk-2", "pinentry-gtk-2"}, "Passphrase", "password-prompts"},
        {{"polkit-gnome-authentication-agent-1"}, "Authenticate", "password-prompts"},
        {{"Gcr-prompter", "gcr-prompter"}, "Unlock Keyring", "password-prompts"},
        // Ordinary windows, including ones that merely mention the words.
        {{"firefox"}, "Mozilla Firefox", std::nullopt},
        {{"XTerm", "xterm"}, "vim notes-on-privacy.txt", std::nullopt},
        {{"Kate"}, "passwords-policy.md", std::nullopt},
        {{""}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        Verdict verdict = judge(default_rules(), Front{c.app, c.title});
        EXPECT_EQ(verdict.hidden_by, c.hidden_by) << c.title;
        EXPECT_FALSE(verdict.skip) << c.title;
        EXPECT_FALSE(verdict.rename_to) << c.title;
    }
}

TEST(PrivacyRules, UserRulesMatchAppsAndTitlesAndTheStrictestActionWins) {
    auto rules = user_rules(Json::parse(R"([
        {"name": "chat", "app": ["slack", "org.telegram.*"], "action": "rename",
         "renameTo": "Chat"},
        {"name": "bank", "title": {"contains": "ÜBERWEISUNG"}, "action": "blank"},
        {"name": "tickets", "app": "firefox", "title": {"regex": "^JIRA-\\d+"},
         "action": "skip"},
        {"name": "secret chats", "app": "slack", "title": {"contains": "secret"},
         "action": "skip"}
    ])"));
    struct Case {
        std::vector<std::string> app;
        std::string title;
        bool skip;
        std::optional<std::string> hidden_by;
        std::optional<std::string> rename_to;
        std::vector<std::string> fired;
    } cases[] = {
        {{"Slack"}, "general", false, std::nullopt, "Chat", {"chat"}},
        {{"org.telegram.desktop"}, "Alice", false, std::nullopt, "Chat", {"chat"}},
        {{"Firefox"}, "Überweisung - Bank", false, "bank", std::nullopt, {"bank"}},
        {{"firefox"}, "jira-42 Fix login", true, "tickets", std::nullopt, {"tickets"}},
        {{"firefox"}, "See JIRA-42", false, std::nullopt, std::nullopt, {}},
        {{"chromium"}, "JIRA-42", false, std::nullopt, std::nullopt, {}},
        // A rename and a skip both fire: the skip wins, and the blank too stays a hide.
        {{"slack"},
         "Secret überweisung",
         true,
         "secret chats",
         "Chat",
         {"chat", "bank", "secret chats"}},
    };
    for (const auto& c : cases) {
        Verdict verdict = judge(rules, Front{c.app, c.title});
        EXPECT_EQ(verdict.skip, c.skip) << c.title;
        EXPECT_EQ(verdict.hidden_by, c.hidden_by) << c.title;
        EXPECT_EQ(verdict.rename_to, c.rename_to) << c.title;
        EXPECT_EQ(verdict.fired, c.fired) << c.title;
    }
}

TEST(PrivacyRules, ARegexThatRunsOutOfItsBudgetHidesAndReturnsAtOnce) {
    auto rules = user_rules(
        Json::parse(R"([{"name": "slow", "title": {"regex": "^(a+)+$"}, "action": "blank"}])"));
    const auto started = std::chrono::steady_clock::now();
    Verdict verdict = judge(rules, Front{{"x"}, std::string(4096, 'a') + "!"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(verdict.hidden_by, "slow");
    EXPECT_FALSE(judge(rules, Front{{"x"}, "bbb"}).hidden_by);
}

TEST(PrivacyRules, RulesFromThePageAreCheckedMemberByMember) {
    struct Case {
        const char* json;
        std::string error;
    } cases[] = {
        {R"([])", "a rule must be an object"},
        {R"({"app": "x", "action": "skip"})", R"("name" is missing)"},
        {R"({"name": " ", "app": "x", "action": "skip"})", R"("name" is empty)"},
        {R"({"name": "a", "action": "skip"})", R"(rule "a": it needs "app" or "title")"},
        {R"({"name": "a", "app": [], "action": "skip"})",
         R"(rule "a": "app" must be a name or a list of 1 to 50 names)"},
        {R"({"name": "a", "app": [""], "action": "skip"})",
         R"(rule "a": "app" must hold names of 1 to 100 bytes)"},
        {R"({"name": "a", "title": "x", "action": "skip"})",
         R"(rule "a": "title" must be {"contains": text} or {"regex": pattern})"},
        {R"({"name": "a", "title": {"regex": "(x"}, "action": "skip"})",
         R"(rule "a": title: regex: missing closing parenthesis at offset 2)"},
        {R"({"name": "a", "app": "x", "action": "hide"})",
         R"(rule "a": "action" must be "skip", "blank" or "rename")"},
        {R"({"name": "a", "app": "x", "action": "rename"})", R"(rule "a": "renameTo" is missing)"},
        {R"({"name": "a", "app": "x", "action": "blank", "renameTo": "y"})",
         R"(rule "a": "renameTo" goes only with "rename")"},
        {R"({"name": "a", "app": "x", "action": "blank", "apps": "y"})",
         R"(unknown member "apps")"},
    };
    for (const auto& c : cases) {
        auto rule = rule_from_json(Json::parse(c.json));
        ASSERT_FALSE(rule) << c.json;
        EXPECT_EQ(rule.error(), c.error) << c.json;
    }
    auto rule = rule_from_json(Json::parse(
        R"({"name": "r", "app": "x", "title": {"regex": "a|b"}, "action": "rename", "renameTo": "Y"})"));
    ASSERT_TRUE(rule) << rule.error();
    EXPECT_EQ(
        mirt::support::dump_compact(to_json(*rule)),
        R"({"name":"r","app":["x"],"title":{"regex":"a|b"},"action":"rename","renameTo":"Y"})");
}

class PrivacySettings : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return dir.path() / "config" / SETTINGS_FILE; }
    void write(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        mirt::test::write_text(file(), text);
    }
    std::vector<std::string> in_force(const Settings& settings) {
        const Json described = settings.describe();
        std::vector<std::string> names;
        for (const auto& d : described["defaults"]) {
            if (d["enabled"] == true) names.push_back(d["name"]);
        }
        for (const auto& r : described["rules"]) names.push_back(r["name"]);
        return names;
    }
    mirt::test::TempDir dir;
    mirt::log::Capture logs;
};

TEST_F(PrivacySettings, ADamagedFileIsReportedAndNeverHidesLessThanTheBuiltInRules) {
    const std::vector<std::string> all{"private-browsing", "tor-browser", "password-managers",
                                       "password-prompts"};
    struct Case {
        std::string text;
        std::vector<std::string> problems;
        std::vector<std::string> in_force;
    } cases[] = {
        {"{\"rules\": [", {"not valid JSON"}, all},
        {"[]", {"the settings must be a JSON object"}, all},
        {R"({"disabledDefaults": ["tor-browser"], "colour": 1})",
         {R"(unknown member "colour")"},
         all},
        {R"({"disabledDefaults": ["tor-browser", "no-such-rule"]})",
         {R"("disabledDefaults": "no-such-rule" is no built-in rule)"},
         all},
        // The sound rules of a damaged file still apply.
        {R"({"disabledDefaults": ["password-prompts"],
             "rules": [{"name": "ok", "app": "x", "action": "skip"}, {"name": "bad"}]})",
         {R"(rule "bad": it needs "app" or "title")"},
         {"private-browsing", "tor-browser", "password-managers", "password-prompts", "ok"}},
        {R"({"rules": [{"name": "private-browsing", "app": "x", "action": "skip"}]})",
         {R"(rule "private-browsing": the name is taken by another rule)"},
         all},
        // A sound file switches defaults off.
        {R"({"version": 1, "disabledDefaults": ["tor-browser"]})",
         {},
         {"private-browsing", "password-managers", "password-prompts"}},
    };
    for (const auto& c : cases) {
        write(c.text);
        logs.clear();
        Settings settings(file());
        auto problems = settings.describe()["problems"];
        ASSERT_EQ(problems.size(), c.problems.size()) << c.text << problems.dump();
        for (std::size_t i = 0; i < c.problems.size(); ++i) {
            EXPECT_TRUE(problems[i].get<std::string>().starts_with(c.problems[i])) << problems[i];
        }
        EXPECT_EQ(in_force(settings), c.in_force) << c.text;
        EXPECT_EQ(logs.records().size(), c.problems.size()) << c.text;
        // A damaged file never lets a private window through.
        if (!c.problems.empty()) {
            EXPECT_TRUE(settings.judge({{"x"}, "Incognito"}).hidden_by) << c.text;
        }
    }
}

TEST_F(PrivacySettings, ReplacingWritesAPrivateFileAtomicallyAndRefusesBadRulesWhole) {
    Settings settings(file());
    EXPECT_TRUE(settings.describe()["problems"].empty());
    Json wanted = Json::parse(R"({"rules": [{"name": "chat", "app": "slack", "action": "skip"}],
                                 "disabledDefaults": ["private-browsing"]})");
    auto replaced = settings.replace(wanted);
    ASSERT_TRUE(replaced) << replaced.error();
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(settings.judge({{"Slack"}, "x"}).skip);
    EXPECT_FALSE(settings.judge({{"x"}, "Incognito"}).hidden_by);

    // What was written is read back the same by the next run.
    Settings next(file());
    EXPECT_EQ(next.describe(), settings.describe());

    const auto before = mirt::test::read_text(file());
    auto refused = settings.replace(Json::parse(
        R"({"rules": [{"name": "a", "app": "x", "action": "skip"}, {"name": "a", "app": "y",
           "action": "skip"}, {"name": "b"}]})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), R"(privacy rules: rule "a": the name is taken by another rule; )"
                               R"(rule "b": it needs "app" or "title")");
    EXPECT_EQ(mirt::test::read_text(file()), before);
    EXPECT_TRUE(settings.judge({{"Slack"}, "x"}).skip);
}

TEST_F(PrivacySettings, CountsTheRulesThatFiredTodayOnly) {
    auto now = std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) + std::chrono::hours(10);
    Settings settings(std::nullopt, [&] { return now; });
    settings.judge({{"keepassxc"}, "Passwords.kdbx"});
    settings.judge({{"keepassxc"}, "Passwords.kdbx"});
    settings.judge({{"firefox"}, "Incognito"}, false);  // a look, not a sample
    auto fired = settings.fired_today();
    ASSERT_EQ(fired.size(), 1u) << fired.dump();
    EXPECT_EQ(fired[0]["rule"], "password-managers");
    EXPECT_EQ(fired[0]["action"], "blank");
    EXPECT_EQ(fired[0]["count"], 2);
    now += std::chrono::hours(24);
    EXPECT_TRUE(settings.fired_today().empty());
}

}  // namespace
