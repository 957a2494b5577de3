#pragma once
// Where the floating window buttons go: on the side of the window the desktop's
// gtk-decoration-layout puts them ("close,minimize,maximize:" on the left,
// "menu:minimize,maximize,close" on the right), in its order.

#include <string>
#include <string_view>

namespace platform::gtk {

struct ButtonsPlacement {
    bool at_end = false;  // on the right (the window's end edge) rather than the left
    std::string layout;   // a header bar layout holding only that side's buttons
};

// The side with close, minimise or maximise in it (the close button's side when both have
// some). A layout naming no button at all falls back to close, minimise, maximise on the left.
ButtonsPlacement buttons_placement(std::string_view decoration_layout);

}  // namespace platform::gtk
