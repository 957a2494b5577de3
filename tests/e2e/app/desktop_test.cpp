// What the desktop sees of the application beyond its window: the start-at-login switch on the
// engine's page, and the desktop's colour scheme reaching the pages.

#include "e2e/app/fake_portal.hpp"
#include "e2e/app/mirt_fixture.hpp"
#include "mirt/config.hpp"

namespace mirt::e2e {
namespace {

constexpr const char* PREFERS_DARK =
    "return window.matchMedia('(prefers-color-scheme: dark)').matches;";

TEST_F(MirtTest, StartAtLoginSwitchWritesAndRemovesTheAutostartEntry) {
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    auto entry = *home / "config" / "autostart" / (std::string(config::IDENTIFIER) + ".desktop");
    auto state = [&] {
        return web->execute("return document.getElementById('launch-at-login-state').textContent;")
            .value_or(Json());
    };
    ASSERT_TRUE(eventually([&] { return state() == "Off"; })) << state();
    EXPECT_EQ(invoke("get_launch_at_login"), Json({{"value", false}}));

    ASSERT_TRUE(web->execute("document.getElementById('launch-at-login').click();"));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(entry); }));
    EXPECT_TRUE(eventually([&] { return state() == "On"; })) << state();
    auto text = test::read_text(entry);
    // The build tree has no installed entry: the entry starts this executable.
    EXPECT_NE(text.find(std::string("\nExec=") + MIRT_APP + "\n"), std::string::npos) << text;
    EXPECT_EQ(invoke("get_launch_at_login"), Json({{"value", true}}));

    ASSERT_TRUE(web->execute("document.getElementById('launch-at-login').click();"));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(entry); }));
    EXPECT_TRUE(eventually([&] { return state() == "Off"; })) << state();
}

TEST_F(MirtTest, PagesFollowTheDesktopColourScheme) {
    auto portal = FakePortal::start(bus->address(), 1);
    ASSERT_TRUE(portal) << portal.error();
    ASSERT_NO_FATAL_FAILURE(start_on_engine());
    auto dark = [&] { return web->execute(PREFERS_DARK).value_or(Json()); };
    EXPECT_TRUE(eventually([&] { return dark() == true; })) << "the portal prefers dark";
    (*portal)->set_scheme(2);
    EXPECT_TRUE(eventually([&] { return dark() == false; })) << "changed to light while running";
    (*portal)->set_scheme(1);
    EXPECT_TRUE(eventually([&] { return dark() == true; })) << "and back to dark";
}

}  // namespace
}  // namespace mirt::e2e
