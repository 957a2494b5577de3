// Windows on a real X display with a window manager: hidden creation, show, hide on close with
// the page kept, minimise and restore, minimum size, the drag strip and the first click.

#include <thread>

#include "e2e/shell/shell_fixture.hpp"
#include "platform/linux/shell/testing.hpp"

namespace mirt::e2e {
namespace {

const char* const ASK_VISIBLE = R"JS(window.__MIRT__.invoke('window:is_visible').then((v) =>
    window.__MIRT__.invoke('test:report', { visible: v, marker: window.__marker || null })))JS";

TEST_F(ShellTest, WindowStartsHiddenAndCloseHidesItKeepingThePage) {
    std::atomic<int> close_requests = 0;
    on_close = [&](std::string_view label) {
        ++close_requests;
        EXPECT_TRUE(shell->hide(label));
        return true;
    };
    int code = run([&] {
        platform::gtk::testing::set_decoration_layout(*shell, "close,minimize,maximize:");
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("page.html"), "win-a"));
        auto first = loads();
        ASSERT_GE(first.size(), 2u);
        EXPECT_EQ(first[0].second, platform::PageLoad::started);
        EXPECT_EQ(first[1].second, platform::PageLoad::finished);
        EXPECT_EQ(plain(*report_of("w", ASK_VISIBLE)),
                  plain(Json{{"visible", false}, {"marker", nullptr}}));
        EXPECT_FALSE(visible_on_screen("win-a"));

        ASSERT_TRUE(shell->show("w"));
        ASSERT_TRUE(eventually([] { return visible_on_screen("win-a"); }));
        ASSERT_TRUE(shell->evaluate_script("w", "window.__marker = 'kept';"));
        auto id = x_window("win-a");
        ASSERT_TRUE(id);
        // The page fills the window's inner size, from the top edge.
        auto inner = report_of("w", R"JS(window.__MIRT__.invoke('window:inner_size').then((size) =>
            window.__MIRT__.invoke('test:report', { w: innerWidth, h: innerHeight, size,
              top: document.getElementById('drag').getBoundingClientRect().top })))JS");
        ASSERT_TRUE(inner);
        EXPECT_EQ(
            plain(*inner),
            plain(Json{
                {"w", 800}, {"h", 600}, {"size", {{"width", 800}, {"height", 600}}}, {"top", 0}}));

        // The close button floats at the top left corner (first of close, minimise, maximise).
        xdotool({"mousemove", "--window", *id, "24", "21", "click", "1"});
        ASSERT_TRUE(eventually([] { return !visible_on_screen("win-a"); }));
        EXPECT_EQ(close_requests.load(), 1);
        EXPECT_TRUE(shell->has_window("w"));

        ASSERT_TRUE(shell->show("w"));
        ASSERT_TRUE(eventually([] { return visible_on_screen("win-a"); }));
        EXPECT_EQ(plain(*report_of("w", ASK_VISIBLE)),
                  plain(Json{{"visible", true}, {"marker", "kept"}}));
        std::size_t finished = 0;
        for (const auto& [label, load] : loads()) finished += load == platform::PageLoad::finished;
        EXPECT_EQ(finished, 1u) << "showing again must not reload the page";
    });
    EXPECT_EQ(code, 0);
}

// The floating buttons sit where the desktop's layout puts window buttons, 14 points in from
// that side, and move when the desktop's setting changes.
TEST_F(ShellTest, WindowButtonsSitOnTheSideTheDesktopNames) {
    std::atomic<int> close_requests = 0;
    on_close = [&](std::string_view label) {
        ++close_requests;
        EXPECT_TRUE(shell->hide(label));
        return true;
    };
    struct Case {
        const char* layout;
        int close_x;  // the close button's centre, from the window's left edge (800 wide)
    };
    const Case cases[] = {
        {"close,minimize,maximize:", 26},
        {":minimize,maximize,close", 774},
        {"menu:minimize,maximize,close", 774},  // GTK's own default
        {"close:menu", 26},
        {"icon,close:", 26},
    };
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("page.html"), "win-f", true));
        auto id = x_window("win-f");
        ASSERT_TRUE(id);
        int expected_requests = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.layout);
            platform::gtk::testing::set_decoration_layout(*shell, c.layout);
            ASSERT_TRUE(shell->show("w"));
            ASSERT_TRUE(eventually([] { return visible_on_screen("win-f"); }));
            std::this_thread::sleep_for(200ms);
            // The opposite corner holds no button: a click there reaches the page only.
            xdotool({"mousemove", "--window", *id, std::to_string(800 - c.close_x), "21", "click",
                     "1"});
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(close_requests.load(), expected_requests);
            xdotool({"mousemove", "--window", *id, std::to_string(c.close_x), "21", "click", "1"});
            ++expected_requests;
            EXPECT_TRUE(eventually([&] { return close_requests.load() == expected_requests; }));
            ASSERT_TRUE(eventually([] { return !visible_on_screen("win-f"); }));
        }
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, MinimisedWindowIsRestoredShownAndFocused) {
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("page.html"), "win-b", true));
        ASSERT_NO_FATAL_FAILURE(open_window("other", page_url("page.html"), "win-b2", true));
        auto id = x_window("win-b");
        ASSERT_TRUE(id);
        xdotool({"windowminimize", "--sync", *id});
        ASSERT_TRUE(eventually([] { return !visible_on_screen("win-b"); }));

        ASSERT_TRUE(shell->unminimize("w"));
        ASSERT_TRUE(shell->show("w"));
        ASSERT_TRUE(shell->focus("w"));
        EXPECT_TRUE(eventually([&] {
            return visible_on_screen("win-b") && active_window() == *id;
        })) << "active: "
            << active_window() << ", expected " << *id;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, WindowKeepsItsMinimumSize) {
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("page.html"), "win-c", true));
        auto id = x_window("win-c");
        ASSERT_TRUE(id);
        xdotool({"windowsize", "--sync", *id, "100", "100"});
        std::this_thread::sleep_for(300ms);
        auto g = geometry(*id);
        ASSERT_TRUE(g);
        EXPECT_GE(g->width, 400);
        EXPECT_GE(g->height, 300);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, DragStripMovesTheWindow) {
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("page.html"), "win-d", true));
        auto id = x_window("win-d");
        ASSERT_TRUE(id);
        ASSERT_TRUE(eventually([&] { return active_window() == *id; }));
        auto before = geometry(*id);
        ASSERT_TRUE(before);
        xdotool({"mousemove", "--window", *id, "400", "20", "mousedown", "1"});
        std::this_thread::sleep_for(300ms);
        for (int step = 0; step < 10; ++step) {
            xdotool({"mousemove_relative", "--", "12", "8"});
            std::this_thread::sleep_for(30ms);
        }
        xdotool({"mouseup", "1"});
        ASSERT_TRUE(eventually([&] {
            auto after = geometry(*id);
            return after && after->x == before->x + 120 && after->y == before->y + 80;
        })) << "the window did not follow the pointer";
        // A press outside the strip does not drag.
        xdotool({"mousemove", "--window", *id, "600", "400", "mousedown", "1"});
        xdotool({"mousemove_relative", "--", "50", "50"});
        xdotool({"mouseup", "1"});
        std::this_thread::sleep_for(300ms);
        auto after = geometry(*id);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->x, before->x + 120);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, FirstClickOnAnInactiveWindowReachesThePage) {
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("page.html"), "win-e", true));
        auto id = x_window("win-e");
        ASSERT_TRUE(id);
        ASSERT_NO_FATAL_FAILURE(open_window("front", page_url("page.html"), "win-e2", true));
        auto front = x_window("win-e2");
        ASSERT_TRUE(front);
        // Move the second window away so the first's button is not covered.
        xdotool({"windowmove", "--sync", *front, "1000", "400"});
        xdotool({"windowmove", "--sync", *id, "50", "50"});
        xdotool({"windowactivate", "--sync", *front});
        ASSERT_TRUE(eventually([&] { return active_window() == *front; }));

        xdotool({"mousemove", "--window", *id, "300", "250", "click", "1"});
        auto report = next_report(5s);
        ASSERT_TRUE(report) << "the click did not reach the page";
        EXPECT_EQ((*report)["clicked"], true);
        auto last = calls().back();
        EXPECT_EQ(last.caller.window_label, "w");
        EXPECT_TRUE(eventually([&] { return active_window() == *id; }));
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace mirt::e2e
