#pragma once
// How X11 window types and states map onto window-server layers. Layer 0 holds ordinary
// application windows; the other values follow the order of the classic window levels so that
// readers comparing layers see the same picture: floating 3, dock 20, status 25, pop-up menu
// 101, dragging 500. Desktop windows have no layer: they are left out of the window list.

#include <cstdint>
#include <optional>
#include <span>

namespace platform::x11 {

enum class WindowType {
    normal,
    dialog,
    desktop,
    dock,
    toolbar,
    menu,
    utility,
    splash,
    dropdown_menu,
    popup_menu,
    combo,
    tooltip,
    notification,
    dnd,
    unknown,
};

// `types` is _NET_WM_WINDOW_TYPE in its order of preference; `above` is _NET_WM_STATE_ABOVE.
// None for desktop windows. The first known type decides; "above" lifts a layer-0 window to the
// floating layer.
std::optional<std::int64_t> window_layer(std::span<const WindowType> types, bool above);

}  // namespace platform::x11
