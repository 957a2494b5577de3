#include "mirt/tray.hpp"

#include <fmt/format.h>

#include "mirt/windows.hpp"
#include "platform/shell.hpp"
#include "support/log.hpp"
#include "support/time.hpp"

namespace mirt::tray {
namespace {

using namespace std::chrono_literals;

void pause_or_resume(const App& app, std::string_view id) {
    auto& recording_switch = *app.recording_switch;
    if (id == "resume") {
        recording_switch.resume();
        return;
    }
    std::optional<std::chrono::nanoseconds> length;
    if (id == "pause-15") length = 15min;
    if (id == "pause-60") length = 60min;
    if (auto paused = recording_switch.pause(length); !paused) {
        log::get(log::LIB)->info("tray: {}", paused.error());
    }
}

bool is_pause_item(std::string_view id) {
    return id == "pause-15" || id == "pause-60" || id == "pause" || id == "resume";
}

}  // namespace

std::expected<void, std::string> setup_tray(const App& app) {
    auto icon = app.shell.default_window_icon();
    if (!icon) return std::unexpected("missing default window icon");
    App handle = app;
    platform::TrayConfig config{
        .id = "mirt-tray",
        .tooltip = "Mirt",
        .icon = *icon,
        .menu = {{"open", "Open Mirt"},
                 {"pause-15", "Pause recording for 15 minutes"},
                 {"pause-60", "Pause recording for 1 hour"},
                 {"pause", "Pause recording until resumed"},
                 {"resume", "Resume recording"},
                 {"quit", "Quit Mirt"}},
        // The menu belongs to the secondary click; a left click opens the window.
        .menu_on_left_click = false,
        .on_menu =
            [handle](std::string_view id) {
                if (id == "open") {
                    windows::show_main_window(handle);
                } else if (id == "quit") {
                    handle.shell.exit(0);
                } else if (is_pause_item(id)) {
                    pause_or_resume(handle, id);
                } else {
                    // An item a page put in the menu (tray:set_menu): the pages act on it.
                    (void)handle.shell.emit(TRAY_MENU_EVENT, platform::Json{{"id", id}});
                }
            },
        .on_click =
            [handle](platform::TrayClick click) {
                if (click == platform::TrayClick::left_release) windows::show_main_window(handle);
            },
        // The window starts hidden: with no tray to open it from, the user would see nothing.
        .unseen_after = UNSEEN_AFTER,
        .on_unseen =
            [handle] {
                log::get(log::LIB)->warn(
                    "the tray icon is not shown by this desktop (no StatusNotifierItem watcher "
                    "and no XEmbed tray); showing the main window");
                windows::show_main_window(handle);
            },
    };
    auto created = app.shell.create_tray(std::move(config));
    if (!created) return std::unexpected(fmt::format("create tray: {}", created.error()));
    return {};
}

std::string recording_tooltip(const recording::RecordingState& state) {
    if (!state.enabled) return "Mirt: recording off";
    if (!state.paused) return "Mirt: recording on";
    if (!state.paused_until) return "Mirt: recording paused";
    auto until = support::local_fields(*state.paused_until);
    return fmt::format("Mirt: recording paused until {:02}:{:02}", until.hour, until.minute);
}

void show_recording_state(platform::Shell& shell, const recording::RecordingState& state) {
    using platform::TrayMark;
    const TrayMark mark = !state.enabled ? TrayMark::dimmed
                          : state.paused ? TrayMark::paused
                                         : TrayMark::none;
    if (auto shown = shell.mark_tray(mark, recording_tooltip(state)); !shown) {
        log::get(log::LIB)->debug("tray: {}", shown.error());
    }
}

}  // namespace mirt::tray
