#include "mirt/tray.hpp"

#include <fmt/format.h>

#include "mirt/windows.hpp"
#include "platform/shell.hpp"
#include "support/log.hpp"

namespace mirt::tray {

using namespace std::chrono_literals;

std::expected<void, std::string> setup_tray(const App& app) {
    auto icon = app.shell.default_window_icon();
    if (!icon) return std::unexpected("missing default window icon");
    App handle = app;
    platform::TrayConfig config{
        .id = "mirt-tray",
        .tooltip = "Mirt",
        .icon = *icon,
        .menu = {{"open", "Open Mirt"}, {"quit", "Quit Mirt"}},
        // The menu belongs to the secondary click; a left click opens the window.
        .menu_on_left_click = false,
        .on_menu =
            [handle](std::string_view id) {
                if (id == "open") {
                    windows::show_main_window(handle);
                } else if (id == "quit") {
                    handle.shell.exit(0);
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

}  // namespace mirt::tray
