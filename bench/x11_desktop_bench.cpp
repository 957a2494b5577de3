// The X11 desktop's readings on a private Xvfb with openbox and 30 client windows. Prints the
// mean time per call of each reading, the ratio of the cursor reading to `xdotool
// getmouselocation` (a fresh client per reading), and the share of the 200 ms sampler tick that
// one tick's readings take.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "e2e/xvfb_harness.hpp"
#include "platform/linux/desktop/x11_desktop.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using platform::InputEvent;

constexpr int WINDOWS = 30;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "x11_desktop_bench: %s\n", what.c_str());
    std::exit(1);
}

// Mean microseconds per call over `calls` calls, best of three rounds.
double micros_per_call(int calls, const std::function<void()>& call) {
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) call();
        const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
        best = std::min(best, spent.count() / calls);
    }
    return best;
}

}  // namespace

int main() {
    auto session = mirt::test::XvfbSession::start();
    if (!session) die(session.error());
    auto& x = **session;
    std::vector<mirt::test::ChildProcess> clients;
    for (int i = 0; i < WINDOWS; ++i) {
        const std::string geometry =
            "120x90+" + std::to_string(20 * i) + "+" + std::to_string(15 * i);
        auto client =
            x.launch({"xlogo", "-name", "bench-" + std::to_string(i), "-geometry", geometry});
        if (!client) die(client.error());
        clients.push_back(std::move(*client));
    }
    platform::x11::X11Desktop desktop(
        {.display = x.display(),
         .lock = {.session_bus = std::nullopt, .system_bus = std::nullopt}});
    const bool all_shown = mirt::test::eventually([&] {
        return desktop.window_list().value_or(std::vector<platform::WindowDict>{}).size() >=
               static_cast<std::size_t>(WINDOWS);
    });
    if (!all_shown) die("the client windows did not all appear");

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
    std::printf("%-28s %12s\n", "reading", "us/call");
    for (const auto& row : rows) {
        std::printf("%-28s %12.2f\n", row.name, micros_per_call(row.calls, row.call));
    }

    const double ours = micros_per_call(500, [&] { (void)desktop.cursor_position(); });
    const double peer = micros_per_call(20, [&] {
        if (!x.run({"xdotool", "getmouselocation"})) die("xdotool failed");
    });
    std::printf("\ncursor: xdotool getmouselocation / cursor_position = %.0fx\n", peer / ours);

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
    std::printf("sampler tick readings: %.1f us = %.3f%% of a 200 ms tick\n", tick,
                100.0 * tick / 200000.0);
    return 0;
}
