// The X11 desktop's readings on a private Xvfb with openbox and 30 client windows.
//   ratio x11_cursor: cursor_position over `xdotool getmouselocation` (a fresh client per
//     reading, the usual way scripts ask);
//   ratio x11_window_list: the window list of 30 clients that name their pid and title
//     (_NET_WM_PID, _NET_WM_NAME, as GTK and Qt do) over 30 server round trips (a cursor reading
//     each): read one request at a time, the list would take about eight round trips a window;
//     its requests are pipelined, so a window must cost less than one;
// then the time per call of every reading, the list for clients that name neither (each needs
// the legacy title and the server's pid), and the share of a 200 ms sampler tick one tick's
// readings take.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e/xvfb_harness.hpp"
#include "platform/linux/desktop/x11_desktop.hpp"
#include "support/measure.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using platform::InputEvent;

constexpr int WINDOWS = 30;

// Median over the rounds of the mean microseconds per call.
double micros_per_call(int calls, const std::function<void()>& call) {
    std::vector<double> means;
    for (int round = 0; round < bench::rounds(5); ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) call();
        const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
        means.push_back(spent.count() / calls);
    }
    return bench::median(means);
}

void must(const mirt::test::XvfbSession& x, const std::vector<std::string>& argv) {
    auto r = x.run(argv);
    if (!r || r->status != 0) bench::fail(argv[0] + " failed");
}

}  // namespace

int main() {
    auto session = mirt::test::XvfbSession::start();
    if (!session) bench::fail(session.error());
    auto& x = **session;
    std::vector<mirt::test::ChildProcess> clients;
    std::vector<std::string> ids;
    for (int i = 0; i < WINDOWS; ++i) {
        const std::string name = "bench-" + std::to_string(i);
        auto client = x.launch({"xlogo", "-name", name, "-geometry",
                                "120x90+" + std::to_string(20 * i) + "+" + std::to_string(15 * i)});
        if (!client) bench::fail(client.error());
        std::string id;
        if (!mirt::test::eventually([&] {
                auto r = x.run({"xdotool", "search", "--onlyvisible", "--classname", name});
                id = r && r->status == 0 ? r->output.substr(0, r->output.find('\n')) : "";
                return !id.empty();
            })) {
            bench::fail(name + " did not appear");
        }
        must(x, {"xprop", "-id", id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                 std::to_string(client->pid())});
        must(x, {"xprop", "-id", id, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", name});
        clients.push_back(std::move(*client));
        ids.push_back(id);
    }
    platform::x11::X11Desktop desktop(
        {.display = x.display(),
         .lock = {.session_bus = std::nullopt, .system_bus = std::nullopt}});
    if (desktop.window_list().value_or(std::vector<platform::WindowEntry>{}).size() < WINDOWS) {
        bench::fail("the client windows are not all listed");
    }

    const double cursor = micros_per_call(2000, [&] { (void)desktop.cursor_position(); });
    const double peer = micros_per_call(20, [&] { must(x, {"xdotool", "getmouselocation"}); });
    const double list = micros_per_call(200, [&] { (void)desktop.window_list(); });
    bench::print_ratio("x11_cursor", cursor / peer);
    const double per_window = list / (WINDOWS * cursor);
    bench::print_ratio("x11_window_list", per_window);
    bench::print_target("x11_cursor ratio", cursor / peer, 0.05);
    bench::print_target("x11_window_list ratio", per_window, 1.0);

    const auto front = desktop.frontmost_application();
    const std::int32_t pid = front ? front->pid : 0;
    struct Row {
        const char* name;
        int calls;
        std::function<void()> call;
    };
    const std::vector<Row> rows = {
        {"cursor_position", 2000, [&] { (void)desktop.cursor_position(); }},
        {"seconds_since_last_event", 200000,
         [&] { (void)desktop.seconds_since_last_event(InputEvent::key_down); }},
        {"frontmost_application", 2000, [&] { (void)desktop.frontmost_application(); }},
        {"focused_window", 2000, [&] { (void)desktop.focused_window(pid); }},
        {"window_list (30 windows)", 200, [&] { (void)desktop.window_list(); }},
        {"display_asleep", 2000, [&] { (void)desktop.display_asleep(); }},
        {"screen_locked (cached)", 200000, [&] { (void)desktop.screen_locked(); }},
    };
    std::printf("  %-40s %10s\n", "reading", "us/call");
    for (const auto& row : rows) {
        std::printf("  %-40s %10.2f\n", row.name, micros_per_call(row.calls, row.call));
    }
    std::printf("  %-40s %10.2f\n", "xdotool getmouselocation", peer);

    // What a sampler tick asks: surface state twice, five counters twice, the cursor, the front
    // application.
    const double tick = micros_per_call(500, [&] {
        for (int pass = 0; pass < 2; ++pass) {
            (void)desktop.display_asleep();
            (void)desktop.screen_locked();
            for (auto type :
                 {InputEvent::key_down, InputEvent::mouse_moved, InputEvent::left_mouse_down,
                  InputEvent::right_mouse_down, InputEvent::scroll_wheel}) {
                (void)desktop.seconds_since_last_event(type);
            }
        }
        (void)desktop.cursor_position();
        (void)desktop.frontmost_application();
    });
    std::printf("  sampler tick readings: %.1f us = %.3f%% of a 200 ms tick\n", tick,
                100.0 * tick / 200000.0);

    for (const auto& id : ids) {
        must(x, {"xprop", "-id", id, "-remove", "_NET_WM_PID"});
        must(x, {"xprop", "-id", id, "-remove", "_NET_WM_NAME"});
    }
    const double bare = micros_per_call(100, [&] { (void)desktop.window_list(); });
    std::printf("  window_list, clients naming neither pid nor title: %.2f us (%.1f round trips)\n",
                bare, bare / cursor);
    return 0;
}
