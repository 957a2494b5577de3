#include "mirt/system/login_item.hpp"

#include <gtest/gtest.h>

#include "mirt/assembly.hpp"
#include "mirt/config.hpp"
#include "support/fake_app.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace login_item = mirt::system::login_item;
using mirt::test::read_text;
using mirt::test::write_text;
using platform::Json;

class LoginItem : public ::testing::Test {
  protected:
    void SetUp() override {
        fx.app.login_item_exe = exe();
        fx.shell.set_ipc_handler([this](const platform::Caller& caller, const std::string& command,
                                        const Json& args, const platform::Reply& reply) {
            return mirt::handle_ipc(fx.app, caller, command, args, reply);
        });
    }

    fs::path exe() const { return dir / "usr" / "bin" / "mirt"; }
    fs::path entry() const {
        return dir / "config" / "autostart" / (std::string(mirt::config::IDENTIFIER) + ".desktop");
    }
    std::expected<Json, std::string> call(std::string_view command,
                                          const Json& args = Json::object()) {
        return fx.shell.invoke("mirt://localhost", command, args).reply;
    }

    mirt::test::TempDir dir;
    mirt::test::FakeApp fx;
    mirt::test::ScopedEnv config_home{"XDG_CONFIG_HOME", (dir / "config").string()};
};

TEST_F(LoginItem, RoundTripsThroughTheCommands) {
    // The installed desktop entry beside the executable names the command to start.
    write_text(dir / "usr" / "share" / "applications" /
                   (std::string(mirt::config::IDENTIFIER) + ".desktop"),
               "[Desktop Entry]\nName=Mirt\nExec=mirt\n[Desktop Action x]\nExec=other\n");
    EXPECT_EQ(call("get_launch_at_login").value(), Json(false));
    ASSERT_EQ(call("set_launch_at_login", {{"enabled", true}}).value(), Json(nullptr));
    EXPECT_EQ(call("get_launch_at_login").value(), Json(true));
    auto text = read_text(entry());
    EXPECT_NE(text.find("\nExec=mirt\n"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
    // Set twice is still one entry; off removes it, twice is fine.
    ASSERT_TRUE(call("set_launch_at_login", {{"enabled", true}}));
    ASSERT_EQ(call("set_launch_at_login", {{"enabled", false}}).value(), Json(nullptr));
    EXPECT_FALSE(fs::exists(entry()));
    ASSERT_TRUE(call("set_launch_at_login", {{"enabled", false}}));
    EXPECT_EQ(call("get_launch_at_login").value(), Json(false));
    EXPECT_EQ(call("set_launch_at_login", {{"enabled", "yes"}}).error(),
              "invalid args `enabled` for command `set_launch_at_login`: invalid type: string, "
              "expected a boolean");
}

TEST_F(LoginItem, AnEntryTheDesktopSwitchedOffCountsAsOff) {
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        write_text(entry(), std::string("[Desktop Entry]\nExec=mirt\n") + off + "\n");
        EXPECT_EQ(login_item::enabled().value(), false) << off;
    }
    write_text(entry(), "[Desktop Entry]\nExec=mirt\nHidden=false\n");
    EXPECT_EQ(login_item::enabled().value(), true);
}

TEST_F(LoginItem, WithoutAnInstalledEntryTheExecutableIsQuoted) {
    EXPECT_EQ(login_item::exec_for("/opt/mirt/bin/mirt"), "/opt/mirt/bin/mirt");
    struct Case {
        std::string arg;
        std::string exec;
    } cases[] = {
        {"/home/a b/mirt", R"("/home/a b/mirt")"}, {"/x/100%/mirt", "/x/100%%/mirt"},
        {"/x/$HOME/mirt", R"("/x/\\$HOME/mirt")"}, {R"(/x/a\b/mirt)", R"("/x/a\\\\b/mirt")"},
        {"/x/\"q\"/mirt", R"("/x/\\"q\\"/mirt")"},
    };
    for (const auto& c : cases) EXPECT_EQ(login_item::quote_exec_arg(c.arg), c.exec) << c.arg;
}

TEST_F(LoginItem, ADirectoryInThePlaceOfTheEntryIsReportedAndKept) {
    fs::create_directories(entry());
    auto removed = login_item::set_enabled(false);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "launch at login: " + entry().string() + " is a directory");
    EXPECT_TRUE(fs::is_directory(entry()));
    auto written = login_item::set_enabled(true, exe());
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("launch at login: ")) << written.error();
}

}  // namespace
