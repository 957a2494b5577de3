// The tray icon as desktops show it: a StatusNotifierItem taken by a real watcher and drawn by
// a real panel (Xfce's), the XEmbed icon in a tray host when there is no watcher, and the main
// window when there is neither.

#include <fmt/format.h>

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

// Xfce's panel with its notification area, which is also the session's StatusNotifierItem
// watcher, along the top of the screen. Its settings come from xfconfd, started here on the
// test's bus with a channel file of the test's home.
class XfcePanel {
  public:
    static constexpr int HEIGHT = 32;
    static std::optional<std::string> xfconfd() {
        for (const char* path :
             {"/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd",
              "/usr/lib/aarch64-linux-gnu/xfce4/xfconf/xfconfd", "/usr/lib/xfce4/xfconf/xfconfd"}) {
            if (std::filesystem::exists(path)) return path;
        }
        return std::nullopt;
    }
    // The panel's settings in `config_home` (the XDG_CONFIG_HOME of `env`), then the panel.
    std::optional<std::string> start(const std::filesystem::path& config_home,
                                     const test::EnvOverrides& env,
                                     const std::filesystem::path& logs) {
        const auto channels = config_home / "xfce4" / "xfconf" / "xfce-perchannel-xml";
        std::filesystem::create_directories(channels);
        test::write_text(channels / "xfce4-panel.xml", fmt::format(R"(<?xml version="1.0"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{}"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)",
                                                                   HEIGHT));
        auto settings = test::ChildProcess::spawn(
            {*xfconfd()}, {.env = env, .output = logs / "xfconfd.log", .fds = {}});
        if (!settings) return settings.error();
        settings_ = std::move(*settings);
        auto panel =
            test::ChildProcess::spawn({"xfce4-panel", "--disable-wm-check"},
                                      {.env = env, .output = logs / "panel.log", .fds = {}});
        if (!panel) return panel.error();
        panel_ = std::move(*panel);
        return std::nullopt;
    }

  private:
    test::ChildProcess settings_;
    test::ChildProcess panel_;
};

// What is drawn inside `region` of a screenshot, as the box ImageMagick trims it to (the
// panel's plain background gone), and its mean grey level; none when nothing is.
struct Drawn {
    Geometry box;
    double grey = 1.0;
};
std::optional<Drawn> drawn_in(const std::filesystem::path& shot, const Geometry& region) {
    const auto crop = fmt::format("{}x{}+{}+{}", region.width, region.height, region.x, region.y);
    auto trimmed = test::run_command({"convert", shot.string(), "-crop", crop, "+repage", "-trim",
                                      "-format", "%w %h %X %Y %[fx:mean]", "info:"});
    if (!trimmed || trimmed->status != 0) return std::nullopt;
    Drawn drawn;
    std::istringstream in(trimmed->output);
    char sign_x = 0;
    char sign_y = 0;
    in >> drawn.box.width >> drawn.box.height >> sign_x >> drawn.box.x >> sign_y >> drawn.box.y >>
        drawn.grey;
    // An empty region trims to one pixel.
    if (!in || drawn.box.width < 4 || drawn.box.height < 4) return std::nullopt;
    drawn.box.x += region.x;
    drawn.box.y += region.y;
    return drawn;
}

TEST_F(TrayTest, XfcePanelDrawsTheIconAClickOpensTheWindowAndItsMenuQuits) {
    const bool installed = XfcePanel::xfconfd() && test::on_path("xfce4-panel");
    if (!installed) GTEST_SKIP() << "xfce4-panel or xfconfd is not installed";
    stop_watcher();
    XfcePanel panel;
    const auto env = environment({.allow_automation = false, .inspector = false});
    auto failed = panel.start(home->path() / "config", env, home->path());
    ASSERT_FALSE(failed) << *failed;
    auto host = SniHost::connect(bus->address());
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE(eventually([&] { return (*host)->registered_items().has_value(); }))
        << "the panel's notification area never took the watcher's name";

    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    ASSERT_FALSE(registered_item(**host).empty());
    // Drawn in the panel: the icon is a dark square with a light letter.
    const Geometry strip{0, 0, 1920, XfcePanel::HEIGHT};
    std::optional<Drawn> icon;
    EXPECT_TRUE(eventually([&] {
        icon = drawn_in(screenshot("xfce-panel-tray"), strip);
        return icon.has_value();
    })) << "nothing drawn in the panel";
    ASSERT_TRUE(icon);
    EXPECT_LE(icon->box.width, XfcePanel::HEIGHT);
    EXPECT_LE(icon->box.height, XfcePanel::HEIGHT);
    EXPECT_LT(icon->grey, 0.5);
    EXPECT_FALSE(visible_on_screen(TITLE));

    const auto x = std::to_string(icon->box.x + icon->box.width / 2);
    const auto y = std::to_string(icon->box.y + icon->box.height / 2);
    ASSERT_EQ(xdotool({"mousemove", x, y, "click", "1"}).status, 0);
    EXPECT_TRUE(eventually([] { return visible_on_screen(TITLE); })) << "a click opens";

    web.reset();
    driver->stop();
    // The panel's menu of the item, drawn by the panel: "Quit Mirt" is its last entry, which
    // Up selects first.
    ASSERT_EQ(xdotool({"mousemove", x, y, "click", "3"}).status, 0);
    std::this_thread::sleep_for(500ms);
    xdotool({"key", "Up", "Return"});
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
