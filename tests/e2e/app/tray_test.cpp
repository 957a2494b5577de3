// The tray icon as desktops show it: a StatusNotifierItem taken by a real watcher, the XEmbed
// icon in a tray host when there is no watcher, and the main window when there is neither.

#include <sstream>

#include "e2e/app/mirt_fixture.hpp"
#include "e2e/app/sni_client.hpp"

namespace mirt::e2e {
namespace {

class TrayTest : public MirtTest {
  protected:
    // The item's bus name, once the watcher holds it.
    std::string registered_item(SniHost& host) {
        std::string service;
        bool registered = eventually([&] {
            auto items = host.registered_items();
            if (!items || items->empty()) return false;
            service = items->front().substr(0, items->front().find('/'));
            return true;
        });
        EXPECT_TRUE(registered) << log_text("mirt");
        return service;
    }
};

TEST_F(TrayTest, StatusNotifierItemRegistersActivatesAndQuitsFromItsMenu) {
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    auto host = SniHost::connect(bus->address());
    ASSERT_TRUE(host) << host.error();
    std::string service = registered_item(**host);
    ASSERT_FALSE(service.empty());
    EXPECT_EQ(service, "org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-1");
    // Both item interfaces answer for the same icon.
    for (const char* interface :
         {"org.kde.StatusNotifierItem", "org.freedesktop.StatusNotifierItem"}) {
        EXPECT_EQ((*host)->item_property(service, interface, "Id").value_or(""), "'mirt-tray'");
        auto tooltip = (*host)->item_property(service, interface, "ToolTip").value_or("");
        // Recording is off at every launch, and the tooltip says so.
        EXPECT_NE(tooltip.find("'Mirt: recording off'"), std::string::npos) << tooltip;
        auto pixmap = (*host)->item_property(service, interface, "IconPixmap").value_or("");
        EXPECT_TRUE(pixmap.starts_with("[(128, 128, ")) << pixmap.substr(0, 40);
    }
    EXPECT_FALSE(visible_on_screen(TITLE));

    ASSERT_TRUE((*host)->activate(service));
    EXPECT_TRUE(eventually([] { return visible_on_screen(TITLE); })) << "Activate opens";

    auto menu = (*host)->menu(service);
    ASSERT_TRUE(menu) << menu.error();
    ASSERT_EQ(menu->size(), 6u);
    EXPECT_EQ(menu->front().label, "Open Mirt");
    EXPECT_EQ(menu->back().label, "Quit Mirt");
    web.reset();
    driver->stop();
    ASSERT_TRUE((*host)->click(service, menu->back().id));
    EXPECT_EQ(app.wait(15s), 0) << log_text("mirt");
    EXPECT_TRUE(eventually([] { return !engine_port_open(); }));
}

TEST_F(TrayTest, WithoutAWatcherTheXEmbedIconActsOnReleaseAndQuits) {
    auto tray_host = start_tray_host();
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    auto icon = tray_icon_window("mirt-tray");
    ASSERT_TRUE(icon);
    // The icon's own window carries the application's name too: the main window is any other.
    auto window_shown = [&] {
        auto out = xdotool({"search", "--onlyvisible", "--name", std::string("^") + TITLE + "$"});
        std::istringstream ids(out.output);
        for (std::string id; std::getline(ids, id);) {
            if (!id.empty() && id != *icon) return true;
        }
        return false;
    };
    ASSERT_FALSE(window_shown()) << log_text("mirt");
    ASSERT_EQ(xdotool({"mousemove", "--window", *icon, "10", "10", "mousedown", "1"}).status, 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(window_shown()) << "a press alone does nothing";
    ASSERT_EQ(xdotool({"mouseup", "1"}).status, 0);
    EXPECT_TRUE(eventually(window_shown)) << "the release opens";
    web.reset();
    driver->stop();
    // The secondary click opens the menu: "Open Mirt", four pause items, then "Quit Mirt".
    ASSERT_TRUE(click_tray_icon("mirt-tray", 3));
    std::this_thread::sleep_for(500ms);
    xdotool({"key", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
    EXPECT_EQ(app.wait(15s), 0) << log_text("mirt");
    EXPECT_TRUE(eventually([] { return !engine_port_open(); }));
    EXPECT_TRUE(eventually([&] {
        auto left = started_processes();
        return left.size() == 1 && left[0].pid == tray_host.pid();
    })) << "only the tray host may be left:"
        << started_names();
}

TEST_F(TrayTest, ShownNowhereTheWindowOpensWithAWarning) {
    stop_watcher();
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    EXPECT_TRUE(eventually([] { return visible_on_screen(TITLE); }, 15s));
    EXPECT_NE(log_text("mirt").find("the tray icon is not shown by this desktop"),
              std::string::npos)
        << log_text("mirt");
}

}  // namespace
}  // namespace mirt::e2e
