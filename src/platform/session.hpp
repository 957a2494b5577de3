#pragma once
// Which kind of desktop session the process runs in, read once at start from the environment the
// session manager hands every program. One installed binary serves X11 and Wayland sessions, so
// the desktop backend is chosen from this at run time.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class SessionKind { none, x11, wayland };

// The compositor family of a Wayland session decides where the window in front and the idle
// time can be read: wlroots-like compositors speak the wlr and idle protocols, KWin answers
// over D-Bus to a script, Mutter only to its own extensions.
enum class Compositor { unknown, wlroots, kde, gnome };

struct Session {
    SessionKind kind = SessionKind::none;
    Compositor compositor = Compositor::unknown;  // meaningful for Wayland only
    std::string display;                          // $WAYLAND_DISPLAY or $DISPLAY, as the kind needs
    bool operator==(const Session&) const = default;
};

// Reads one environment variable; none when it is unset.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view)>;

// Wayland when $WAYLAND_DISPLAY names a display, else X11 when $DISPLAY does, else none. The
// family comes from $XDG_CURRENT_DESKTOP (a colon-separated list) and the compositors' own
// variables ($SWAYSOCK, $HYPRLAND_INSTANCE_SIGNATURE).
Session detect_session(const EnvironmentReader& environment);
// The same over this process's environment.
Session detect_session();

// The address of this session's message bus: $DBUS_SESSION_BUS_ADDRESS without its
// "autolaunch:" entries, which would start a bus daemon that outlives us; none for "disabled:"
// (the shell's word for a session without a bus); else the socket $XDG_RUNTIME_DIR/bus when it
// is one. None when there is neither. Everything that talks to the session bus connects here.
std::optional<std::string> session_bus_address(const EnvironmentReader& environment);
// The same over this process's environment.
std::optional<std::string> session_bus_address();

// "x11", "wayland" or "none": the name pages see.
std::string_view session_kind_name(SessionKind kind);
// For the log: "wayland (wlroots) on wayland-1", "x11 on :0", "none".
std::string describe(const Session& session);

}  // namespace platform
