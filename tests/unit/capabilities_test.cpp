#include "mirt/capabilities.hpp"

#include <gtest/gtest.h>

#include <set>
#include <span>

#include "mirt/commands.hpp"
#include "mirt/config.hpp"

namespace {

using mirt::capabilities::check;
using mirt::capabilities::granted_permissions;
using platform::Caller;

// The application's commands are granted exactly as the command tables route them, each once;
// a failure names the command.
TEST(Capabilities, GrantEachRoutedCommandOnceAndNothingThatMovesWindows) {
    std::multiset<std::string_view> granted;
    for (const auto& permission : granted_permissions()) {
        granted.insert(permission.commands.begin(), permission.commands.end());
    }
    for (std::string_view command : granted) {
        EXPECT_EQ(granted.count(command), 1u) << command << " is granted more than once";
    }
    EXPECT_EQ(granted_permissions()[0].name, "allow-bundle-commands");
    EXPECT_EQ(granted_permissions()[1].name, "allow-privacy-commands");
    auto expect_granted_as = [&](std::size_t index, std::span<const std::string_view> routed) {
        const auto& listed = granted_permissions()[index].commands;
        const std::set<std::string_view> in_permission(listed.begin(), listed.end());
        for (std::string_view command : routed) {
            EXPECT_TRUE(in_permission.contains(command)) << command << " is routed, not granted";
        }
        const std::set<std::string_view> in_table(routed.begin(), routed.end());
        for (std::string_view command : listed) {
            EXPECT_TRUE(in_table.contains(command)) << command << " is granted, not routed";
        }
    };
    expect_granted_as(0, mirt::commands::NAMES);
    expect_granted_as(1, mirt::commands::PRIVACY_NAMES);
    for (std::string_view denied :
         {"window:set_size", "window:set_position", "window:close", "window:hide", "window:show",
          "window:create", "webview:create_webview", "webview:set_webview_size", "log:log",
          "window:toggle_maximize"}) {
        EXPECT_FALSE(granted.contains(denied)) << denied;
    }
}

TEST(Capabilities, AllowTheGrantedCommandsOnlyOnTheKnownOrigins) {
    struct Case {
        std::string origin;
        std::string command;
        bool allowed;
    } cases[] = {
        {"mirt://localhost", "launcher_status", true},
        {"mirt://localhost", "launcher_retry", true},
        {"mirt://localhost", "window:start_dragging", true},
        {"http://127.0.0.1:47340", "launcher_status", true},
        {"http://127.0.0.1:47340", "get_permission_status", true},
        {"http://127.0.0.1:47340", "get_session_capabilities", true},
        {"https://evil.example", "get_session_capabilities", false},
        {"mirt://localhost", "pause_tracking", true},
        {"http://127.0.0.1:47340", "get_recent_records", true},
        {"http://127.0.0.1:47340", "set_privacy_rules", true},
        {"https://evil.example", "get_recent_records", false},
        {"http://127.0.0.1:47340", "forget_recent_records", true},
        {"https://evil.example", "forget_recent_records", false},
        {"https://evil.example", "pause_tracking", false},
        {"http://127.0.0.1:47340", "event:listen", true},
        {"http://127.0.0.1:47340", "window:internal_toggle_maximize", true},
        {"http://127.0.0.1:47240", "launcher_status", mirt::config::DEV_BUILD},
        {"mirt://localhost", "window:set_size", false},
        {"mirt://localhost", "window:close", false},
        {"https://evil.example", "launcher_status", false},
        {"https://evil.example", "event:listen", false},
        {"http://localhost:47340", "launcher_status", false},
        {"https://127.0.0.1:47340", "launcher_status", false},
        {"http://127.0.0.1:47341", "launcher_status", false},
        {"http://127.0.0.1:47340.evil.example", "launcher_status", false},
        {"null", "get_tracking_status", false},
        {"", "get_tracking_status", false},
    };
    for (const auto& c : cases) {
        auto result = check(Caller{"main", c.origin}, c.command);
        EXPECT_EQ(result.has_value(), c.allowed) << c.origin << " " << c.command;
        if (!c.allowed) {
            EXPECT_EQ(result.error(),
                      "command " + c.command + " not allowed on origin " + c.origin);
        }
    }
}

}  // namespace
