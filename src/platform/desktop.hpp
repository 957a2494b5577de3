#pragma once
// Desktop services: the frontmost application and the window list, the focused window's
// attributes, the input counters and cursor, display and lock state, privacy permissions and
// opening addresses. Every method may be called from any thread and never throws.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace platform {

struct FrontApplication {
    std::int32_t pid = 0;
    std::string name;  // may be empty when the application has none
    // Other names it goes by (WM_CLASS instance, executable name), for the hiding rules only.
    std::vector<std::string> aliases{};
};

// A rectangle in global screen points, as the window system reports it (not yet checked).
struct WindowBounds {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowBounds&) const = default;
};

// One on-screen window of the window list.
struct WindowEntry {
    std::optional<std::int32_t> pid;  // the owning process, when the window tells it
    std::int64_t layer = 0;           // 0 for ordinary windows; docks, panels and menus above
    WindowBounds bounds;
    std::optional<std::string> title;
    std::optional<std::uint64_t> id;  // the window system's number for the window
    bool operator==(const WindowEntry&) const = default;
};

// An application's focused window; each part is absent when it could not be read.
struct FocusedWindow {
    std::optional<std::string> title;
    std::optional<std::uint64_t> id;
    bool operator==(const FocusedWindow&) const = default;
};

// The window in front as a system scripting service names it, for backends that have one
// (macOS's System Events): asked only when the direct reading knows no window. Every part may
// be missing; an empty application name stands for none.
struct ScriptedFrontWindow {
    std::string app;
    std::string title;
    std::optional<std::uint64_t> id;
    // x, y, width, height in global screen points; width and height above zero.
    std::optional<std::tuple<std::int32_t, std::int32_t, std::uint32_t, std::uint32_t>> bounds;
    bool operator==(const ScriptedFrontWindow&) const = default;
};

// The two addresses of a privacy settings pane, tried in this order (the current settings
// application's first, its predecessor's next).
using SettingsPaneAddresses = std::pair<std::string, std::string>;

enum class InputEvent { key_down, mouse_moved, left_mouse_down, right_mouse_down, scroll_wheel };

enum class PrivacyPermission { accessibility, screen_recording };

// What the session lets this process observe, so pages can tell missing readings from zeros.
struct SessionCapabilities {
    std::string session = "none";       // "x11", "wayland" or "none"
    bool front_window = false;          // the application and window in front
    bool idle = false;                  // idle and activity time
    bool input_counts = false;          // key presses and pointer movement
    std::optional<std::string> reason;  // for the user, why a reading is missing; none when none is
    // In a GNOME session, our Shell extension, which the window in front comes through:
    // "missing", "needs-login" (installed after the session started), "off", "on" or "failed".
    std::optional<std::string> gnome_extension = std::nullopt;
    bool operator==(const SessionCapabilities&) const = default;
};

namespace capability_reason {
inline constexpr std::string_view no_session =
    "No desktop session: the window in front and keyboard and mouse activity can't be read.";
inline constexpr std::string_view wayland_input =
    "Keyboard and mouse activity can't be read in a Wayland session.";
}  // namespace capability_reason

class Desktop {
  public:
    virtual ~Desktop() = default;

    // None when no application is frontmost.
    virtual std::optional<FrontApplication> frontmost_application() = 0;
    // On-screen windows, front to back, desktop elements excluded; none when unavailable.
    virtual std::optional<std::vector<WindowEntry>> window_list() = 0;
    // None when the application element or its focused window cannot be had.
    virtual std::optional<FocusedWindow> focused_window(std::int32_t pid) = 0;
    // The scripted reading of the window in front; none where the backend has no scripting
    // service (every Linux desktop) or it could not be run.
    virtual std::optional<ScriptedFrontWindow> scripted_front_window() { return std::nullopt; }

    // Seconds since the last event of this type in the session (large when never seen).
    virtual double seconds_since_last_event(InputEvent type) = 0;
    // Cursor position in global display points; none when it cannot be read.
    virtual std::optional<std::pair<double, double>> cursor_position() = 0;

    virtual bool display_asleep() = 0;
    virtual bool screen_locked() = 0;

    // Whether the process may observe other applications' windows and input; with `prompt`,
    // the system may ask the user (the answer is still the current state).
    virtual bool accessibility_trusted(bool prompt) = 0;
    virtual bool screen_capture_allowed() = 0;
    // Asks the system to prompt for screen capture access; the answer is not awaited.
    virtual void request_screen_capture() = 0;

    // The addresses that open the system settings' pane for this permission with
    // open_address(); none where the system has no such pane (every Linux desktop).
    virtual std::optional<SettingsPaneAddresses> privacy_settings_pane(PrivacyPermission) {
        return std::nullopt;
    }
    // The session does not change under a running process, but a source of readings may answer
    // only a while after start (a compositor still starting), be lost for good, or be turned on
    // or off (GNOME Shell's extension).
    virtual SessionCapabilities session_capabilities() = 0;
    // `listener` runs, on a thread of the desktop's, after each change of session_capabilities();
    // it must not wait for the thread that calls shutdown(). The last one set is kept.
    virtual void set_capabilities_listener(std::function<void()> listener) = 0;
    // Asks the desktop to turn on what tells the window in front where the user must allow it
    // (our GNOME Shell extension); why not, as text for the user.
    virtual std::expected<void, std::string> enable_window_tracking() {
        return std::unexpected("There is nothing to turn on for window tracking in this session");
    }

    // Opens an address with the system's opener and waits for the opener to end.
    // True when it ran and exited with status 0.
    virtual bool open_address(std::string_view address) = 0;

    // Takes back what the desktop left outside this process (a script loaded into the
    // compositor, a bus name, files), since the process ends without running destructors.
    // Readings afterwards may be missing. Safe to call more than once.
    virtual void shutdown() = 0;
};

// The desktop of the backend this executable was linked with (on Linux: of the session it runs
// in, chosen once).
std::unique_ptr<Desktop> make_desktop();

}  // namespace platform
