#pragma once
// Indices of the atoms an Ewmh interns per connection.

#include <cstddef>

namespace platform::x11 {

// Interned atoms: the fixed ones first, then the window types in the order of WindowType.
enum AtomIndex : std::size_t {
    NET_ACTIVE_WINDOW,
    NET_CLIENT_LIST_STACKING,
    NET_WM_PID,
    NET_WM_NAME,
    UTF8_STRING,
    NET_WM_WINDOW_TYPE,
    NET_WM_STATE,
    NET_WM_STATE_ABOVE,
    NET_FRAME_EXTENTS,
    WM_STATE,
    FIRST_TYPE,
};

}  // namespace platform::x11
