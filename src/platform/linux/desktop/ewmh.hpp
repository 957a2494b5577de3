#pragma once
// Readings of the window manager's and the clients' properties (EWMH and ICCCM) on one display.
// Every reading of a window that vanished meanwhile answers none.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/desktop/window_layer.hpp"

struct _XDisplay;

namespace platform::x11 {

using WindowId = unsigned long;

struct Rect {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
};
// A client's area grown by the frame _NET_FRAME_EXTENTS reports (left, right, top, bottom).
Rect with_frame(Rect client, std::span<const unsigned long> extents);

// What the window list shows of one client window.
struct WindowFacts {
    WindowId id = 0;
    bool viewable = false;
    std::optional<Rect> bounds;  // the frame, in root coordinates
    std::optional<std::int32_t> pid;
    std::optional<std::int64_t> layer;  // none for desktop windows
    std::optional<std::string> title;
};

class Ewmh {
  public:
    explicit Ewmh(_XDisplay* display);
    _XDisplay* display() const { return display_; }

    // The root's _NET_ACTIVE_WINDOW, when set to a window.
    std::optional<WindowId> active_window() const;
    // The root's _NET_CLIENT_LIST_STACKING, front to back.
    std::vector<WindowId> clients_front_to_back() const;
    // The client window (the one carrying WM_STATE) of the window holding the input focus.
    std::optional<WindowId> focus_client() const;
    // The client window that `window` belongs to: itself, an ancestor below the root, or a
    // direct child, whichever carries WM_STATE; `window` itself when none does.
    WindowId client_of(WindowId window) const;

    // _NET_WM_PID, else the process of the client connection that made the window, as the
    // server knows it (X-Resource), for clients that do not name their pid.
    std::optional<std::int32_t> pid(WindowId window) const;
    // _NET_WM_NAME, else WM_NAME, as UTF-8.
    std::optional<std::string> title(WindowId window) const;
    // The class part of WM_CLASS.
    std::optional<std::string> class_name(WindowId window) const;
    // WM_CLASS: instance and class; none without a class.
    std::optional<std::pair<std::string, std::string>> wm_class(WindowId window) const;
    // The facts of many windows at once: their requests are sent together, so the whole list
    // costs a couple of round trips to the server instead of several per window.
    std::vector<WindowFacts> facts(std::span<const WindowId> windows) const;
    // The pointer's position on the root window.
    std::optional<std::pair<int, int>> pointer() const;

  private:
    std::optional<std::string> utf8_property(WindowId window, unsigned long property) const;
    std::optional<std::string> legacy_name(WindowId window) const;
    std::optional<std::string> decode_text(unsigned long type, int format,
                                           std::string_view text) const;
    std::optional<std::int64_t> layer_of(std::span<const unsigned long> type_atoms,
                                         std::span<const unsigned long> state_atoms) const;
    bool has_wm_state(WindowId window) const;
    std::optional<std::int32_t> connection_pid(WindowId window) const;

    _XDisplay* display_;
    WindowId root_;
    std::vector<unsigned long> atoms_;
    bool has_xres_ = false;
};

}  // namespace platform::x11
