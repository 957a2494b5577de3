// The KWin script itself, run by Node.js against a stand-in of KWin's scripting globals
// (workspace, its signals, callDBus) in the shapes of KWin 6 and KWin 5: what it reports, and when.

#include "platform/linux/desktop/wayland/kwin_script.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/xvfb_harness.hpp"

namespace platform::wayland {
namespace {

// KWin's globals; `kwin6` picks the API generation. Each callDBus call prints one JSON line.
constexpr const char* PRELUDE = R"(
function signal() {
    var s = {slots: []};
    s.connect = function (f) { s.slots.push(f); };
    s.disconnect = function (f) { s.slots = s.slots.filter(function (g) { return g !== f; }); };
    s.emit = function (a) { s.slots.slice().forEach(function (f) { f(a); }); };
    return s;
}
function callDBus() { console.log(JSON.stringify(Array.prototype.slice.call(arguments))); }
var konsole = {desktopFileName: "org.kde.konsole", resourceClass: "konsole", caption: "Shell",
               pid: 42, captionChanged: signal()};
var firefox = {desktopFileName: "", resourceClass: "firefox", caption: "News", pid: 7,
               captionChanged: signal()};
var kwin6 = process.argv[2] === "6";
var workspace = kwin6 ? {windowActivated: signal(), activeWindow: konsole}
                      : {clientActivated: signal(), activeClient: konsole};
var activated = kwin6 ? workspace.windowActivated : workspace.clientActivated;
)";

// Another window comes in front; the old one's title changes (not reported), the new one's does;
// then no window is active.
constexpr const char* EVENTS = R"(
activated.emit(firefox);
konsole.caption = "Shell 2";
konsole.captionChanged.emit();
firefox.caption = "News 2";
firefox.captionChanged.emit();
activated.emit(null);
)";

TEST(KWinScript, ReportsTheActiveWindowNowOnActivationAndOnTitleChangeInKWin5And6) {
    mirt::test::TempDir dir;
    const ScriptTarget target{"dev.example.FrontWindow.p1", "/FrontWindow",
                              "dev.example.FrontWindow"};
    const auto path = dir / "run.js";
    std::ofstream(path) << PRELUDE << kwin_script(target) << EVENTS;
    auto call = [&](const char* app, const char* title, const char* pid) {
        return fmt::format(R"(["{}","{}","{}","WindowActivated","{}","{}","{}"])", target.bus_name,
                           target.object_path, target.interface, app, title, pid);
    };
    const std::string expected = call("org.kde.konsole", "Shell", "42") + "\n" +
                                 call("firefox", "News", "7") + "\n" +
                                 call("firefox", "News 2", "7") + "\n" + call("", "", "0") + "\n";
    for (const char* version : {"6", "5"}) {
        auto ran = mirt::test::run_command({MIRT_NODE, path.string(), version});
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(ran->status, 0) << "KWin " << version;
        EXPECT_EQ(ran->output, expected) << "KWin " << version;
    }
}

}  // namespace
}  // namespace platform::wayland
