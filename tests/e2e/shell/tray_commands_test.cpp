// The tray commands pages call on the application's tray icon, through the real bridge.

#include <fstream>
#include <iterator>

#include "e2e/shell/shell_fixture.hpp"
#include "platform/linux/shell/testing.hpp"

namespace mirt::e2e {
namespace {

namespace testing = platform::gtk::testing;

// Calls each command in the page and reports how each call ended.
std::string invoke_each(const Json& calls) {
    return "(async () => { const results = []; for (const [cmd, args] of " + calls.dump() +
           R"JS() {
    try { results.push({ cmd, value: await window.__MIRT__.invoke(cmd, args) }); }
    catch (e) { results.push({ cmd, error: e }); } }
  window.__MIRT__.invoke('test:report', { results }); })();)JS";
}

Json call(const std::string& command, Json args) {
    return Json::array({command, std::move(args)});
}

TEST_F(ShellTest, TrayCommandsChangeTheIconTextsMenuAndVisibility) {
    std::vector<std::string> chosen;
    int clicks = 0;
    int code = run([&] {
        auto icon = shell->default_window_icon();
        ASSERT_TRUE(icon);
        std::ifstream in(*icon, std::ios::binary);
        Json png = Json::array();
        for (auto it = std::istreambuf_iterator<char>(in); it != std::istreambuf_iterator<char>();
             ++it)
            png.push_back(static_cast<unsigned char>(*it));
        platform::TrayConfig config;
        config.id = "mirt-tray";
        config.tooltip = "Mirt";
        config.icon = *icon;
        config.menu = {{"open", "Open Mirt"}, {"quit", "Quit Mirt"}};
        config.on_menu = [&](std::string_view id) { chosen.emplace_back(id); };
        config.on_click = [&](platform::TrayClick) { ++clicks; };
        ASSERT_TRUE(shell->create_tray(config));
        ASSERT_NO_FATAL_FAILURE(open_window("w", "index.html", "tray-commands"));

        auto report = report_of(
            "w", invoke_each(Json::array({
                     call("tray:get_by_id", {{"id", "mirt-tray"}}),
                     call("tray:get_by_id", {{"id", "other"}}),
                     call("tray:set_tooltip", {{"tooltip", "Recording"}}),
                     call("tray:set_title", {{"id", "mirt-tray"}, {"title", "Mirt 1"}}),
                     call("tray:set_menu",
                          {{"menu", Json::array({{{"id", "pause"}, {"text", "Pause"}}})}}),
                     call("tray:set_icon", {{"icon", png}}),
                     call("tray:set_icon", {{"icon", nullptr}}),
                     call("tray:set_icon", {{"icon", Json::array({1, 2, 3})}}),
                     call("tray:set_icon", {{"icon", "/etc/passwd"}}),
                     call("tray:set_tooltip", {{"id", "other"}, {"tooltip", "x"}}),
                     call("tray:set_menu", {{"menu", Json::array({{{"id", 1}}})}}),
                     call("tray:set_visible", {}),
                     call("tray:set_icon_as_template", {{"asTemplate", true}}),
                     call("tray:new", Json::object()),
                 })));
        ASSERT_TRUE(report);
        auto results = (*report)["results"];
        ASSERT_EQ(results.size(), 14u) << results.dump();
        std::vector<Json> answers;
        for (const auto& r : results)
            answers.push_back(r.contains("value") ? r["value"] : r["error"]);
        EXPECT_EQ(answers[0], "mirt-tray");
        EXPECT_EQ(answers[1], nullptr);
        for (std::size_t i : {2u, 3u, 4u, 5u, 6u}) EXPECT_EQ(answers[i], nullptr) << results[i];
        EXPECT_TRUE(answers[7].get<std::string>().starts_with("tray icon: ")) << answers[7];
        EXPECT_EQ(answers[8],
                  "invalid args: \"icon\" must be an array "
                  "of bytes or null");
        EXPECT_EQ(answers[9], "tray other not found");
        EXPECT_EQ(answers[10],
                  "invalid args: \"menu\" must be null or a "
                  "list of {\"id\", \"text\"} items");
        EXPECT_EQ(answers[11],
                  "invalid args: missing boolean "
                  "\"visible\"");
        EXPECT_EQ(answers[12], "command tray:set_icon_as_template is not available on Linux");
        EXPECT_EQ(answers[13],
                  "command tray:new is not available on Linux: the application has "
                  "one tray icon");

        auto state = testing::tray_state(*shell);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->tooltip, "Recording");
        EXPECT_EQ(state->title, "Mirt 1");
        EXPECT_TRUE(state->visible);
        EXPECT_EQ(testing::tray_menu_labels(*shell), std::vector<std::string>{"Pause"});
        EXPECT_TRUE(testing::choose_tray_item(*shell, 0));

        // Hidden, and a left click that opens the menu instead of reporting a click.
        report = report_of("w", invoke_each(Json::array({
                                    call("tray:set_visible", {{"visible", false}}),
                                    call("tray:set_show_menu_on_left_click", {{"onLeft", true}}),
                                })));
        ASSERT_TRUE(report);
        EXPECT_EQ((*report)["results"][0]["value"], nullptr) << report->dump();
        EXPECT_EQ((*report)["results"][1]["value"], nullptr) << report->dump();
        EXPECT_FALSE(testing::tray_state(*shell)->visible);
        EXPECT_TRUE(testing::click_tray(*shell));
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(chosen, std::vector<std::string>{"pause"});
    EXPECT_EQ(clicks, 0);
}

}  // namespace
}  // namespace mirt::e2e
