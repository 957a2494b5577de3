// The shell's core commands in a real web view, as a page calls them: the application's
// identity and listeners, paths, in-memory images, web views, monitors and the pointer, and
// the clear refusal of what Linux has no meaning for.

#include <fmt/format.h>
#include <unistd.h>

#include <sstream>

#include "e2e/shell/shell_fixture.hpp"
#include "mirt/capabilities.hpp"
#include "mirt/config.hpp"

namespace mirt::e2e {
namespace {

// 2x1 pixels: opaque red, half-transparent green.
constexpr const char* PNG_BYTES =
    "[137,80,78,71,13,10,26,10,0,0,0,13,73,72,68,82,0,0,0,2,0,0,0,1,8,6,0,0,0,244,34,127,138,0,0,"
    "0,15,73,68,65,84,120,156,99,248,207,192,240,31,8,27,0,16,121,3,126,125,99,206,215,0,0,0,0,73,"
    "69,78,68,174,66,96,130]";

TEST_F(ShellTest, CoreCommandsAnswerWithTheirLinuxMeaning) {
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("strict/page.html"), "core-a", true));
        auto report =
            report_of("w", invoke_all(fmt::format(R"([
            ['app:supports_multiple_windows', {{}}],
            ['app:register_listener', {{ event: 'back-button', handler: 3 }}],
            ['app:remove_listener', {{ event: 'back-button', handler: 3 }}],
            ['app:remove_listener', {{ event: 'back-button', handler: 3 }}],
            ['app:register_listener', {{ event: 'back-button' }}],
            ['path:resolve_directory', {{ directory: 'appData', path: 'x/../y.json' }}],
            ['path:resolve_directory', {{ directory: 'nowhere' }}],
            ['path:join', {{ paths: ['a', '../b', 'c/'] }}],
            ['path:join', {{ paths: 'a' }}],
            ['path:basename', {{ path: '/x/y.txt', ext: '.txt' }}],
            ['path:extname', {{ path: '/x/y.tar.gz' }}],
            ['path:is_absolute', {{ path: 'rel' }}],
            ['image:new', {{ rgba: [1, 2, 3, 4, 5, 6, 7, 8], width: 2, height: 1 }}],
            ['image:rgba', {{ rid: 1 }}],
            ['image:from_bytes', {{ bytes: {} }}],
            ['image:size', {{ rid: 2 }}],
            ['image:rgba', {{ rid: 2 }}],
            ['image:from_path', {{ path: '{}' }}],
            ['image:size', {{ rid: 3 }}],
            ['image:from_path', {{ path: '{}' }}],
            ['image:new', {{ rgba: [1, 2, 3], width: 2, height: 1 }}],
            ['image:from_bytes', {{ bytes: [1, 2, 300] }}],
            ['resources:close', {{ rid: 1 }}],
            ['image:size', {{ rid: 1 }}],
            ['resources:close', {{ rid: 1 }}],
            ['webview:get_all_webviews', {{}}],
            ['webview:webview_size', {{}}],
            ['webview:webview_position', {{}}],
            ['webview:webview_size', {{ label: 'nowhere' }}],
            ['window:get_all_windows', {{}}],
            ['window:monitor_from_point', {{ x: 5000, y: 5000 }}],
            ['window:monitor_from_point', {{ x: 'a' }}],
            ['menu:new', {{}}],
            ['menu:set_as_help_menu_for_nsapp', {{}}],
            ['window:activity_name', {{}}],
            ['window:scene_identifier', {{}}]
        ])",
                                                  PNG_BYTES, MIRT_SOURCE_DIR "/icons/32x32.png",
                                                  MIRT_SOURCE_DIR "/README.md")));
        ASSERT_TRUE(report);
        const std::string app_data =
            (*home / "data").string() + "/" + config::IDENTIFIER + "/y.json";
        Json expected = Json::parse(R"([
            {"cmd": "app:supports_multiple_windows", "value": true},
            {"cmd": "app:register_listener", "value": null},
            {"cmd": "app:remove_listener", "value": null},
            {"cmd": "app:remove_listener", "error": "no application listener 3 for back-button"},
            {"cmd": "app:register_listener", "error": "invalid args: missing string \"event\" and integer \"handler\""},
            {"cmd": "path:resolve_directory", "value": ")" +
                                    app_data +
                                    R"("},
            {"cmd": "path:resolve_directory", "error": "unknown directory \"nowhere\""},
            {"cmd": "path:join", "value": "b/c/"},
            {"cmd": "path:join", "error": "invalid args: \"paths\" must be an array of strings"},
            {"cmd": "path:basename", "value": "y"},
            {"cmd": "path:extname", "value": ".gz"},
            {"cmd": "path:is_absolute", "value": false},
            {"cmd": "image:new", "value": 1},
            {"cmd": "image:rgba", "value": [1, 2, 3, 4, 5, 6, 7, 8]},
            {"cmd": "image:from_bytes", "value": 2},
            {"cmd": "image:size", "value": {"width": 2, "height": 1}},
            {"cmd": "image:rgba", "value": [255, 0, 0, 255, 0, 255, 0, 128]},
            {"cmd": "image:from_path", "value": 3},
            {"cmd": "image:size", "value": {"width": 32, "height": 32}},
            {"cmd": "image:from_path", "error": "image: cannot decode: )"
                                    "@README@"
                                    R"("},
            {"cmd": "image:new", "error": "image: 2x1 needs 8 RGBA bytes, not 3"},
            {"cmd": "image:from_bytes", "error": "invalid args: \"bytes\" must be an array of bytes"},
            {"cmd": "resources:close", "value": null},
            {"cmd": "image:size", "error": "image: no image with resource id 1"},
            {"cmd": "resources:close", "error": "no resource with id 1"},
            {"cmd": "webview:get_all_webviews", "value": [{"label": "w", "windowLabel": "w"}]},
            {"cmd": "webview:webview_size", "value": {"width": 800, "height": 600}},
            {"cmd": "webview:webview_position", "value": {"x": 0, "y": 0}},
            {"cmd": "webview:webview_size", "error": "webview nowhere not found"},
            {"cmd": "window:get_all_windows", "value": ["w"]},
            {"cmd": "window:monitor_from_point", "value": null},
            {"cmd": "window:monitor_from_point", "error": "invalid args: missing numbers \"x\" and \"y\""},
            {"cmd": "menu:new", "error": "command menu:new is not available on Linux"},
            {"cmd": "menu:set_as_help_menu_for_nsapp", "error": "command menu:set_as_help_menu_for_nsapp is not available on Linux"},
            {"cmd": "window:activity_name", "error": "command window:activity_name is not available on Linux"},
            {"cmd": "window:scene_identifier", "error": "command window:scene_identifier is not available on Linux"}
        ])");
        // The decoder's own words for a file that is no image are its to choose.
        Json& results = (*report)["results"];
        ASSERT_EQ(results.size(), expected.size()) << results.dump(1);
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (expected[i].value("error", "").ends_with("@README@")) {
                EXPECT_TRUE(results[i].value("error", "").starts_with("image: cannot decode: "))
                    << results[i].dump();
                continue;
            }
            EXPECT_EQ(plain(results[i]), plain(expected[i]));
        }
    });
    EXPECT_EQ(code, 0);
}

// Every shell command the capability grants reaches a handler of this shell: it answers, or
// refuses with its own words (bad arguments, not on Linux), never as a command the shell lacks.
TEST_F(ShellTest, EveryGrantedShellCommandIsRouted) {
    std::string calls = "[";
    for (const auto& permission : capabilities::granted_permissions()) {
        for (std::string_view command : permission.commands) {
            if (command.find(':') != std::string_view::npos) {
                calls += fmt::format("['{}', {{}}],", command);
            }
        }
    }
    calls += "]";
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("strict/page.html"), "routes"));
        auto report = report_of("w", invoke_all(calls));
        ASSERT_TRUE(report);
        const Json& results = (*report)["results"];
        ASSERT_FALSE(results.empty());
        for (const auto& result : results) {
            const std::string error = result.value("error", "");
            EXPECT_EQ(error.find("is not supported by this shell"), std::string::npos)
                << result.dump();
        }
    });
    EXPECT_EQ(code, 0);
}

// Images and application listeners belong to the document that made them.
TEST_F(ShellTest, ResourcesGoWithTheirDocument) {
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("strict/page.html"), "core-b"));
        ASSERT_TRUE(report_of("w", invoke_all(R"([
            ['image:new', { rgba: [1, 2, 3, 4], width: 1, height: 1 }],
            ['app:register_listener', { event: 'e', handler: 1 }]])")));
        ASSERT_TRUE(shell->navigate("w", page_url("strict/page.html")));
        ASSERT_TRUE(wait_loads("w", 2));
        auto report = report_of("w", invoke_all(R"([
            ['image:size', { rid: 1 }],
            ['app:remove_listener', { event: 'e', handler: 1 }]])"));
        ASSERT_TRUE(report);
        EXPECT_EQ(plain((*report)["results"]), nlohmann::json::parse(R"([
            {"cmd": "image:size", "error": "image: no image with resource id 1"},
            {"cmd": "app:remove_listener", "error": "no application listener 1 for e"}])"));
    });
    EXPECT_EQ(code, 0);
}

// The monitors and the pointer of the test display (one 1920x1080 screen), and the maximise
// toggle, in physical pixels.
TEST_F(ShellTest, MonitorsPointerAndMaximiseToggle) {
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("strict/page.html"), "core-c", true));
        ASSERT_TRUE(eventually([] { return visible_on_screen("core-c"); }));
        xdotool({"mousemove", "--sync", "123", "456"});
        auto report = report_of("w", invoke_all(R"([
            ['window:current_monitor', {}],
            ['window:available_monitors', {}],
            ['window:monitor_from_point', { x: 1919, y: 1079 }],
            ['window:cursor_position', {}],
            ['window:internal_toggle_maximize', {}]])"));
        ASSERT_TRUE(report);
        const Json& r = (*report)["results"];
        ASSERT_EQ(r.size(), 5u) << r.dump();
        const Json& monitor = r[0]["value"];
        ASSERT_TRUE(monitor.is_object()) << r[0].dump();
        EXPECT_TRUE(monitor["name"].is_string() || monitor["name"].is_null()) << monitor.dump();
        EXPECT_EQ(plain(monitor["size"]), nlohmann::json::parse(R"({"width":1920,"height":1080})"));
        EXPECT_EQ(plain(monitor["position"]), nlohmann::json::parse(R"({"x":0,"y":0})"));
        EXPECT_EQ(monitor["scaleFactor"], 1);
        EXPECT_LE(monitor["workArea"]["size"]["width"].get<int>(), 1920);
        EXPECT_EQ(plain(r[1]["value"]), plain(Json::array({monitor})));
        EXPECT_EQ(plain(r[2]["value"]), plain(monitor));
        EXPECT_EQ(plain(r[3]["value"]), nlohmann::json::parse(R"({"x":123,"y":456})"));
        EXPECT_EQ(plain(r[4]), nlohmann::json::parse(
                                   R"({"cmd":"window:internal_toggle_maximize","value":null})"));
        const std::string ask =
            "window.__MIRT__.invoke('window:is_maximized').then((m) => "
            "window.__MIRT__.invoke('test:report', { m }));";
        EXPECT_TRUE(eventually([&] {
            auto m = report_of("w", ask);
            return m && (*m)["m"] == true;
        })) << "the toggle maximises";
        ASSERT_TRUE(report_of("w", invoke_all("[['window:internal_toggle_maximize', {}]]")));
        EXPECT_TRUE(eventually([&] {
            auto m = report_of("w", ask);
            return m && (*m)["m"] == false;
        })) << "and restores";
    });
    EXPECT_EQ(code, 0);
}

// WM_CLASS names the application whatever the executable is called, and the window carries
// this process's id, so the activity probe knows it as ours.
TEST_F(ShellTest, WindowsCarryTheApplicationsClassAndPid) {
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("page.html"), "core-d", true));
        auto id = x_window("core-d");
        ASSERT_TRUE(id);
        auto props = test::run_command({"xprop", "-id", *id, "WM_CLASS", "_NET_WM_PID"});
        ASSERT_TRUE(props && props->status == 0);
        EXPECT_NE(props->output.find(
                      fmt::format("WM_CLASS(STRING) = \"{}\", \"Mirt\"", config::IDENTIFIER)),
                  std::string::npos)
            << props->output;
        EXPECT_NE(props->output.find(fmt::format("_NET_WM_PID(CARDINAL) = {}", getpid())),
                  std::string::npos)
            << props->output;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace mirt::e2e
