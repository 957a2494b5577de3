#include "mirt/tray.hpp"

#include <fmt/format.h>

#include "mirt/windows.hpp"
#include "platform/shell.hpp"

namespace mirt::tray {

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
                }
            },
        .on_click =
            [handle](platform::TrayClick click) {
                if (click == platform::TrayClick::left_release) windows::show_main_window(handle);
            },
    };
    auto created = app.shell.create_tray(std::move(config));
    if (!created) return std::unexpected(fmt::format("create tray: {}", created.error()));
    return {};
}

}  // namespace mirt::tray
