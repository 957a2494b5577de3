// Our GNOME Shell extension in its GNOME 45+ form, which Debian 12's GNOME 43 can't load: run
// by gjs against stand-ins of the Shell's objects on a private bus (gnome_extension_check.js),
// where it must report focus and title changes to Mirt's name and never to a name whose owner
// is not the process the name says.

#include <gtest/gtest.h>

#include "e2e/xvfb_harness.hpp"

namespace {

TEST(GnomeExtension, ModuleFormReportsFocusAndTitlesToOurNameOnly) {
    if (!mirt::test::on_path("gjs")) GTEST_SKIP() << "gjs is not installed";
    auto bus = mirt::test::PrivateBus::start();
    ASSERT_TRUE(bus) << bus.error();
    mirt::test::TempDir scratch;
    auto ran = mirt::test::run_command({"gjs", "-m", MIRT_GNOME_EXTENSION_CHECK,
                                        MIRT_GNOME_EXTENSION_MODULE, scratch.path().string()},
                                       {{"DBUS_SESSION_BUS_ADDRESS", bus.value()->address()}});
    bus.value()->stop();
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->status, 0);
    EXPECT_EQ(ran->output,
              R"(["","","0"]
["org.gnome.Console","Shell","42"]
["org.gnome.Console","Shell 2","42"]
["firefox","News","7"]
["firefox","News 2","7"]
["","","0"]
["","","0"]
impostor: 0
)");
}

}  // namespace
