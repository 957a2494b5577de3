// The X11 desktop against a real X server (Xvfb), window manager (openbox) and input (xdotool).

#include "platform/linux/desktop/x11_desktop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <regex>

#include "e2e/xvfb_harness.hpp"
#include "platform/linux/desktop/x_connection.hpp"

namespace platform::x11 {
namespace {

using mirt::test::ChildProcess;
using mirt::test::eventually;
using mirt::test::XvfbSession;
using namespace std::chrono_literals;

constexpr double ONE_DAY = 86400.0;

SessionLock::Options no_buses() {
    return {.session_bus = std::nullopt, .system_bus = std::nullopt};
}

// The window number as the tests' windows carry it.
std::int64_t id_of(const WindowEntry& entry) {
    return static_cast<std::int64_t>(entry.id.value_or(0));
}

long parse_long(std::string_view text) {
    long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

class X11DesktopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!mirt::test::xvfb_available()) return;
        auto started = XvfbSession::start();
        ASSERT_TRUE(started) << started.error();
        session_ = std::move(*started);
    }
    static void TearDownTestSuite() { session_.reset(); }
    void SetUp() override {
        if (!mirt::test::xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(session_, nullptr);
    }

    XvfbSession& x() { return *session_; }

    std::string xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        auto r = x().run(args);
        EXPECT_TRUE(r && r->status == 0) << args[1] << ": " << (r ? r->output : r.error());
        return r ? r->output : "";
    }
    void xprop(std::vector<std::string> args) {
        args.insert(args.begin(), "xprop");
        auto r = x().run(args);
        EXPECT_TRUE(r && r->status == 0) << (r ? r->output : r.error());
    }

    struct TestWindow {
        ChildProcess process;
        std::int64_t id = 0;
    };
    // An X client window (xlogo) at a known place, found by its unique instance name.
    TestWindow open_window(const std::string& instance, const std::string& geometry,
                           const std::string& title = "Plain title") {
        auto child =
            x().launch({"xlogo", "-name", instance, "-title", title, "-geometry", geometry});
        EXPECT_TRUE(child) << (child ? "" : child.error());
        if (!child) return {};
        std::int64_t id = 0;
        bool shown = eventually([&] {
            auto r = x().run({"xdotool", "search", "--onlyvisible", "--classname", instance});
            id = r && r->status == 0 ? parse_long(r->output) : 0;
            return id != 0;
        });
        EXPECT_TRUE(shown) << instance << " never showed; xlogo running: " << child->running();
        return {std::move(*child), id};
    }
    void activate(const TestWindow& w) {
        xdotool({"windowactivate", "--sync", std::to_string(w.id)});
    }

    static inline std::unique_ptr<XvfbSession> session_;
};

TEST_F(X11DesktopTest, FrontApplicationIsTheActiveClientWithItsPidNameAndWindow) {
    TestWindow w = open_window("mirt-front", "300x200+50+60");
    const auto id = std::to_string(w.id);
    // The pid a client names (here another live process than the one that drew the window)
    // comes before the one the server sees.
    const auto pid = static_cast<std::int32_t>(getpid());
    xprop({"-id", id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", std::to_string(pid)});
    xprop({"-id", id, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME",
           "Pr\xC3\xB8"
           "be \xE2\x98\x83"});
    activate(w);

    X11Desktop desktop({.display = x().display(), .lock = no_buses()});
    std::optional<FrontApplication> front;
    ASSERT_TRUE(eventually([&] {
        front = desktop.frontmost_application();
        return front && front->pid == pid;
    }));
    EXPECT_EQ(front->name, "XLogo");  // the class of WM_CLASS

    auto focused = desktop.focused_window(pid);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->title,
              "Pr\xC3\xB8"
              "be \xE2\x98\x83");
    EXPECT_EQ(focused->id, static_cast<std::uint64_t>(w.id));
    EXPECT_FALSE(desktop.focused_window(pid + 100000).has_value());

    auto list = desktop.window_list();
    ASSERT_TRUE(list);
    ASSERT_FALSE(list->empty());
    const WindowEntry& top = list->front();
    EXPECT_EQ(id_of(top), w.id);
    EXPECT_EQ(top.pid, pid);
    EXPECT_EQ(top.layer, 0);
    EXPECT_EQ(top.title,
              "Pr\xC3\xB8"
              "be \xE2\x98\x83");

    // The frame as placed by the window manager: the requested corner, the client's size grown
    // by the decorations it reports.
    auto extents = x().run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
    ASSERT_TRUE(extents);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(extents->output, m, std::regex(R"((\d+), (\d+), (\d+), (\d+))")))
        << extents->output;
    const double left = parse_long(m[1].str()), right = parse_long(m[2].str());
    const double top_e = parse_long(m[3].str()), bottom = parse_long(m[4].str());
    EXPECT_EQ(top.bounds, (WindowBounds{50, 60, 300 + left + right, 200 + top_e + bottom}));
}

// A client that names neither its pid nor its class: the server knows its process, and the
// process its name.
TEST_F(X11DesktopTest, PidAndNameFallBackToTheClientProcess) {
    TestWindow w = open_window("mirt-noclass", "200x150+400+100");
    const auto pid = w.process.pid();
    xprop({"-id", std::to_string(w.id), "-remove", "WM_CLASS"});
    activate(w);
    X11Desktop desktop({.display = x().display(), .lock = no_buses()});
    std::optional<FrontApplication> front;
    ASSERT_TRUE(eventually([&] {
        front = desktop.frontmost_application();
        return front && front->pid == pid;
    }));
    EXPECT_EQ(front->name, "xlogo");  // /proc/<pid>/comm
    // Without _NET_WM_NAME the title is the legacy WM_NAME.
    auto focused = desktop.focused_window(pid);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->title, "Plain title");
    auto list = desktop.window_list();
    ASSERT_TRUE(list);
    auto entry = std::find_if(list->begin(), list->end(),
                              [&](const WindowEntry& e) { return id_of(e) == w.id; });
    ASSERT_NE(entry, list->end());
    EXPECT_EQ(entry->pid, pid);
}

TEST_F(X11DesktopTest, WindowListRunsFrontToBackAndLeavesOutHiddenAndDesktopWindows) {
    TestWindow a = open_window("mirt-a", "200x150+100+300");
    TestWindow b = open_window("mirt-b", "200x150+150+350");
    X11Desktop desktop({.display = x().display(), .lock = no_buses()});
    auto order = [&] {
        std::vector<std::int64_t> ids;
        for (const auto& e : desktop.window_list().value_or(std::vector<WindowEntry>{})) {
            auto n = id_of(e);
            if (n == a.id || n == b.id) ids.push_back(n);
        }
        return ids;
    };
    activate(a);
    activate(b);
    EXPECT_TRUE(eventually([&] { return order() == std::vector{b.id, a.id}; }));
    activate(a);
    EXPECT_TRUE(eventually([&] { return order() == std::vector{a.id, b.id}; }));

    xdotool({"windowminimize", "--sync", std::to_string(b.id)});
    EXPECT_TRUE(eventually([&] { return order() == std::vector{a.id}; }));

    xprop({"-id", std::to_string(a.id), "-f", "_NET_WM_WINDOW_TYPE", "32a", "-set",
           "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"});
    EXPECT_TRUE(eventually([&] { return order().empty(); }));
}

TEST_F(X11DesktopTest, LayersFollowTheWindowTypeAndTheAboveState) {
    TestWindow w = open_window("mirt-layer", "120x120+600+400");
    const auto id = std::to_string(w.id);
    X11Desktop desktop({.display = x().display(), .lock = no_buses()});
    auto layer = [&]() -> std::optional<std::int64_t> {
        for (const auto& e : desktop.window_list().value_or(std::vector<WindowEntry>{})) {
            if (id_of(e) == w.id) return e.layer;
        }
        return std::nullopt;
    };
    EXPECT_TRUE(eventually([&] { return layer() == 0; }));
    // The state as the window manager publishes it (this xdotool cannot ask it to).
    xprop(
        {"-id", id, "-f", "_NET_WM_STATE", "32a", "-set", "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"});
    EXPECT_TRUE(eventually([&] { return layer() == 3; }));
    xprop(
        {"-id", id, "-f", "_NET_WM_STATE", "32a", "-set", "_NET_WM_STATE", "_NET_WM_STATE_STICKY"});
    EXPECT_TRUE(eventually([&] { return layer() == 0; }));
    for (auto [type, expected] :
         {std::pair{"_NET_WM_WINDOW_TYPE_DOCK", 20}, std::pair{"_NET_WM_WINDOW_TYPE_UTILITY", 3},
          std::pair{"_NET_WM_WINDOW_TYPE_NORMAL", 0}}) {
        xprop({"-id", id, "-f", "_NET_WM_WINDOW_TYPE", "32a", "-set", "_NET_WM_WINDOW_TYPE", type});
        EXPECT_TRUE(eventually([&] { return layer() == expected; })) << type;
    }
}

TEST_F(X11DesktopTest, CursorPositionIsGlobal) {
    X11Desktop desktop({.display = x().display(), .lock = no_buses()});
    for (auto [px, py] : {std::pair{100, 200}, std::pair{640, 400}, std::pair{0, 0}}) {
        xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)});
        EXPECT_EQ(desktop.cursor_position(), (std::pair<double, double>{px, py}));
    }
}

TEST_F(X11DesktopTest, RawInputMovesOnlyItsOwnReading) {
    TestWindow target = open_window("mirt-input", "300x300+300+200");
    activate(target);
    xdotool({"mousemove", "--sync", "450", "350"});  // over the window, away from the desktop menu
    struct Case {
        std::vector<std::string> action;
        InputEvent moved;
    };
    const std::vector<Case> cases = {
        {{"key", "a"}, InputEvent::key_down},
        {{"mousemove_relative", "5", "5"}, InputEvent::mouse_moved},
        {{"click", "1"}, InputEvent::left_mouse_down},
        {{"click", "3"}, InputEvent::right_mouse_down},
        {{"click", "4"}, InputEvent::scroll_wheel},
        {{"click", "5"}, InputEvent::scroll_wheel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action[0] + " " + c.action[1]);
        X11Desktop desktop({.display = x().display(), .lock = no_buses()});
        ASSERT_TRUE(desktop.wait_until_input_watched(5s));
        xdotool(c.action);
        EXPECT_TRUE(eventually([&] { return desktop.seconds_since_last_event(c.moved) < 2.0; }));
        for (InputEvent other :
             {InputEvent::key_down, InputEvent::mouse_moved, InputEvent::left_mouse_down,
              InputEvent::right_mouse_down, InputEvent::scroll_wheel}) {
            if (other == c.moved) continue;
            EXPECT_GE(desktop.seconds_since_last_event(other), ONE_DAY);
        }
        xdotool({"key", "Escape"});  // closes anything a click opened
    }
}

TEST_F(X11DesktopTest, AbsolutePointerWarpsAreNotInput) {
    X11Desktop desktop({.display = x().display(), .lock = no_buses()});
    ASSERT_TRUE(desktop.wait_until_input_watched(5s));
    xdotool({"mousemove", "--sync", "300", "300"});
    xdotool({"mousemove", "--sync", "310", "320"});
    EXPECT_EQ(desktop.cursor_position(), (std::pair<double, double>{310, 320}));
    EXPECT_GE(desktop.seconds_since_last_event(InputEvent::mouse_moved), ONE_DAY);
}

TEST_F(X11DesktopTest, NoDpmsMeansAwake) {
    X11Desktop desktop({.display = x().display(), .lock = no_buses()});
    EXPECT_FALSE(desktop.display_asleep());
    EXPECT_TRUE(desktop.cursor_position().has_value());  // the same connection works
}

// The sampler, the recorder and command threads read at the same time while windows come and go.
TEST_F(X11DesktopTest, ConcurrentReadersGetWholeAnswers) {
    X11Desktop desktop({.display = x().display(), .lock = no_buses()});
    std::atomic<bool> done{false};
    std::atomic<int> missing{0}, reads{0};
    auto reader = [&](int which) {
        while (!done) {
            switch (which) {
                case 0:
                    if (!desktop.cursor_position()) ++missing;
                    break;
                case 1:
                    if (!desktop.window_list()) ++missing;
                    break;
                case 2:
                    if (auto front = desktop.frontmost_application()) {
                        desktop.focused_window(front->pid);
                    }
                    break;
                default:
                    desktop.display_asleep();
                    desktop.seconds_since_last_event(InputEvent::key_down);
            }
            ++reads;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(reader, i);
    for (int round = 0; round < 3; ++round) {
        TestWindow w = open_window("mirt-churn-" + std::to_string(round), "150x100+500+500");
        activate(w);
    }  // each window closes as its process is stopped
    done = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(missing, 0);
    EXPECT_GT(reads, 100);
}

// The application's threads read the desktop to the very end of the process: exiting with
// std::exit while they and the input listener are inside Xlib must still end with its status.
TEST_F(X11DesktopTest, ExitWhileReadersAreBusyEndsCleanly) {
    auto mover = x().launch({"sh", "-c", "while :; do xdotool mousemove_relative 1 1; done"});
    ASSERT_TRUE(mover) << mover.error();
    const std::string display = x().display();
    for (int round = 0; round < 5; ++round) {
        EXPECT_EXIT(
            {
                auto* desktop = new X11Desktop({.display = display, .lock = no_buses()});
                desktop->wait_until_input_watched(5s);
                for (int i = 0; i < 3; ++i) {
                    std::thread([desktop] {
                        while (true) {
                            desktop->cursor_position();
                            desktop->window_list();
                        }
                    }).detach();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100 + 37 * round));
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Exit waits for the Xlib call in flight, and a call that starts after exit began is refused: the
// thread below asks again while the process is already exiting.
TEST(XAccessAtExit, ExitWaitsForCallsInFlightAndRefusesNewOnes) {
    EXPECT_EXIT(
        {
            std::atomic<bool> holding{false};
            std::thread([&holding] {
                XAccess in_flight;
                holding = true;
                std::this_thread::sleep_for(300ms);
                XAccess later;
                std::fputs(later ? "later call granted\n" : "later call refused\n", stderr);
            }).detach();
            while (!holding) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "later call refused");
}

// The server going away degrades every reading instead of ending the process.
TEST(X11ServerLoss, ReadingsDegradeWhenTheServerEnds) {
    if (!mirt::test::xvfb_available()) GTEST_SKIP() << "Xvfb is not installed";
    auto session = XvfbSession::start();
    ASSERT_TRUE(session) << session.error();
    X11Desktop desktop({.display = (*session)->display(), .lock = no_buses()});
    ASSERT_TRUE(desktop.wait_until_input_watched(5s));
    ASSERT_TRUE(desktop.cursor_position().has_value());
    ASSERT_TRUE(desktop.window_list().has_value());

    (*session)->stop_server();
    EXPECT_TRUE(eventually([&] { return !desktop.cursor_position().has_value(); }));
    EXPECT_EQ(desktop.window_list(), std::nullopt);
    EXPECT_EQ(desktop.frontmost_application(), std::nullopt);
    EXPECT_FALSE(desktop.display_asleep());
    EXPECT_TRUE(eventually([&] { return !desktop.wait_until_input_watched(0ms); }));
    EXPECT_GE(desktop.seconds_since_last_event(InputEvent::key_down), ONE_DAY);
}

}  // namespace
}  // namespace platform::x11
