#pragma once
// The desktop of a Wayland session. The window in front comes from the compositor's
// foreign-toplevel list (app id and title; no pid, no bounds) or, under KWin, from a KWin script
// (app id, title and pid), or under GNOME from our Shell extension (the same); idle time from its
// idle notifier or, under GNOME, from Mutter over D-Bus; the screen lock from the session's D-Bus
// services (logind's LockedHint included). Wayland gives ordinary programs no global key or pointer
// events, so key presses and pointer movement are never seen: the key counter always reads "long
// ago" and there is no cursor. Where a reading is missing, session_capabilities() says so and why;
// when a source answers late (KWin starting after us), is lost for good, or our GNOME Shell
// extension is turned on or off, they change and the listener is told.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/linux/desktop/session_lock.hpp"
#include "platform/linux/desktop/wayland/capabilities.hpp"
#include "platform/session.hpp"

namespace platform::wayland {

class Connection;
class GnomeFront;
struct ReportedWindow;
class KWinFront;
class MutterIdle;

// Where KWin (KDE), GNOME Shell and Mutter (GNOME) are asked.
struct BusOptions {
    std::optional<std::string> session_bus;  // none: not asked
    std::filesystem::path script_folder;     // a private folder of ours for KWin's script
    std::chrono::milliseconds timeout{1000};
    std::chrono::milliseconds kwin_load_tries_for{5000};  // a KWin that can't load scripts yet
    // Where an installed copy of our GNOME Shell extension is looked for.
    std::vector<std::filesystem::path> data_dirs;
};

class WaylandDesktop final : public Desktop {
  public:
    struct Options {
        Options(Session session_in, x11::SessionLock::Options lock_in,
                BusOptions bus_in = BusOptions())
            : session(std::move(session_in)), lock(std::move(lock_in)), bus(std::move(bus_in)) {}
        Session session;
        x11::SessionLock::Options lock;
        BusOptions bus;
    };
    static Options from_environment(Session session);

    explicit WaylandDesktop(Options options);
    ~WaylandDesktop() override;

    std::optional<FrontApplication> frontmost_application() override;
    std::optional<std::vector<WindowEntry>> window_list() override;
    std::optional<FocusedWindow> focused_window(std::int32_t pid) override;
    double seconds_since_last_event(InputEvent type) override;
    std::optional<std::pair<double, double>> cursor_position() override;
    bool display_asleep() override;
    bool screen_locked() override;
    bool accessibility_trusted(bool prompt) override;
    bool screen_capture_allowed() override;
    void request_screen_capture() override;
    SessionCapabilities session_capabilities() override;
    void set_capabilities_listener(std::function<void()> listener) override;
    std::expected<void, std::string> enable_window_tracking() override;
    bool open_address(std::string_view address) override;
    void shutdown() override;

  private:
    double never_seen() const;
    // Applies a change of what the session offers; tells the listener when the capabilities
    // change with it.
    void update_offered(const std::function<void(Offered&)>& change);
    void read_front(Offered& offered) const;
    std::optional<ReportedWindow> reported_front() const;

    const Session session_;
    std::unique_ptr<Connection> connection_;
    // Before the sources below, which report changes into them until they are gone.
    mutable std::mutex mutex_;
    Offered offered_;
    SessionCapabilities capabilities_;
    std::function<void()> listener_;
    std::chrono::steady_clock::time_point started_;
    x11::SessionLock lock_;
    std::unique_ptr<KWinFront> kwin_;     // KDE sessions only
    std::unique_ptr<GnomeFront> gnome_;   // GNOME sessions only
    std::unique_ptr<MutterIdle> mutter_;  // GNOME sessions only
};

}  // namespace platform::wayland
