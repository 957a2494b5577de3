#pragma once
// What a tray host would do with the shell's tray icon, for tests on displays without one.
// Each runs on the main thread; false when the shell has no tray.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace platform::gtk::testing {

bool click_tray(Shell& shell);
bool popup_tray_menu(Shell& shell);
std::vector<std::string> tray_menu_labels(Shell& shell);
bool choose_tray_item(Shell& shell, std::size_t index);

// Sets the desktop's window-button layout ("close,minimize,maximize:") as a settings daemon
// would, on the main thread.
void set_decoration_layout(Shell& shell, const std::string& layout);

struct TrayState {
    std::string tooltip;
    std::string title;
    bool visible = false;
};
// What the tray icon shows; none without a tray.
std::optional<TrayState> tray_state(Shell& shell);

}  // namespace platform::gtk::testing
