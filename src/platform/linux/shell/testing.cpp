#include "platform/linux/shell/testing.hpp"

#include <gtk/gtk.h>

#include "platform/linux/shell/gtk_shell.hpp"
#include "platform/linux/shell/main_thread.hpp"

namespace platform::gtk::testing {
namespace {

template <typename R, typename Fn>
R with_tray(Shell& shell, R fallback, Fn&& fn) {
    auto* gtk = dynamic_cast<GtkShell*>(&shell);
    return main_thread().call<R>(
        [&]() -> R {
            Tray* tray = gtk ? gtk->tray() : nullptr;
            return tray ? fn(*tray) : fallback;
        },
        fallback);
}

}  // namespace

bool click_tray(Shell& shell) {
    return with_tray(shell, false, [](Tray& tray) {
        tray.activate();
        return true;
    });
}

bool popup_tray_menu(Shell& shell) {
    return with_tray(shell, false, [](Tray& tray) {
        tray.popup(GDK_BUTTON_SECONDARY, GDK_CURRENT_TIME);
        return true;
    });
}

std::vector<std::string> tray_menu_labels(Shell& shell) {
    return with_tray(shell, std::vector<std::string>{},
                     [](Tray& tray) { return tray.menu_labels(); });
}

bool choose_tray_item(Shell& shell, std::size_t index) {
    return with_tray(shell, false, [index](Tray& tray) {
        tray.choose(index);
        return true;
    });
}

void set_decoration_layout(Shell&, const std::string& layout) {
    main_thread().call<bool>(
        [&] {
            g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", layout.c_str(),
                         nullptr);
            return true;
        },
        false);
}

std::optional<TrayState> tray_state(Shell& shell) {
    return with_tray(shell, std::optional<TrayState>{}, [](Tray& tray) {
        const StatusIcon& icon = tray.status_icon();
        return std::optional<TrayState>(TrayState{icon.tooltip(), icon.title(), icon.visible()});
    });
}

}  // namespace platform::gtk::testing
