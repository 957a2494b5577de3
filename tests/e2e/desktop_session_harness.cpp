#include "e2e/desktop_session_harness.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace mirt::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* DISPLAY = "wayland-0";

// Debian's kwin_wayland carries the file capability cap_sys_resource, and a container whose
// bounding set lacks it refuses to start it at all (EPERM). A plain copy runs the same
// program without the capability, which KWin only uses to raise its own limits.
std::expected<fs::path, std::string> kwin_program(const fs::path& folder) {
    auto installed = run_command({"sh", "-c", "command -v kwin_wayland"});
    if (!installed || installed->status != 0)
        return std::unexpected("kwin_wayland is not installed");
    std::string path = installed->output.substr(0, installed->output.find('\n'));
    std::error_code error;
    const auto copy = folder / "kwin_wayland";
    fs::copy_file(path, copy, error);
    if (error) return std::unexpected("copy " + path + ": " + error.message());
    return copy;
}

std::expected<std::vector<std::string>, std::string> command_line(HeadlessDesktop which,
                                                                  const fs::path& folder) {
    if (which != HeadlessDesktop::kwin) {
        return std::vector<std::string>{which == HeadlessDesktop::mutter ? "mutter" : "gnome-shell",
                                        "--headless",
                                        "--wayland",
                                        "--no-x11",
                                        "--virtual-monitor",
                                        "1280x720"};
    }
    auto kwin = kwin_program(folder);
    if (!kwin) return std::unexpected(kwin.error());
    return std::vector<std::string>{kwin->string(), "--virtual", "--width",  "1280",
                                    "--height",     "720",       "--socket", DISPLAY};
}

// A call that answers once the interfaces the tests use are up: KWin takes its bus name a
// moment before it exports its scripting object.
struct ReadyCall {
    const char* name;
    const char* path;
    const char* interface;
    const char* method;
};
ReadyCall ready_call(HeadlessDesktop which) {
    if (which == HeadlessDesktop::kwin) {
        return {"org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded"};
    }
    if (which == HeadlessDesktop::gnome_shell) {
        return {"org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                "ListExtensions"};
    }
    return {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
            "org.gnome.Mutter.IdleMonitor", "GetIdletime"};
}

struct Unref {
    void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
};
using BusPtr = std::unique_ptr<GDBusConnection, Unref>;
BusPtr connect(const std::string& address) {
    return BusPtr(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
}

bool answers(const std::string& address, const ReadyCall& ready) {
    auto bus = connect(address);
    if (!bus) return false;
    const bool kwin = std::string_view(ready.method) == "isScriptLoaded";
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), ready.name, ready.path, ready.interface, ready.method,
        kwin ? g_variant_new("(s)", "none") : nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

// GNOME Shell opens on its overview, where no window has focus: closed, as a user would.
bool leave_overview(const std::string& address) {
    auto bus = connect(address);
    if (!bus) return false;
    auto overview = [&](GVariant* set) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
            set ? "Set" : "Get",
            set ? g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", set)
                : g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (!reply) return std::optional<bool>();
        std::optional<bool> active;
        if (!set) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            active = g_variant_get_boolean(value);
            g_variant_unref(value);
        }
        g_variant_unref(reply);
        return set ? std::optional<bool>(false) : active;
    };
    // Shown by the start-up animation, which may still be on its way.
    if (!eventually([&] { return overview(nullptr) == true; })) return false;
    return eventually([&] {
        overview(g_variant_new_boolean(FALSE));
        return overview(nullptr) == false;
    });
}

// A home for GNOME Shell: the extensions installed and turned on through its settings.
void gnome_home(const fs::path& home, const DesktopSession::Options& options) {
    const auto extensions = home / ".local" / "share" / "gnome-shell" / "extensions";
    fs::create_directories(extensions);
    std::string enabled;
    for (const auto& folder : options.install_extensions) {
        fs::copy(folder, extensions / folder.filename(), fs::copy_options::recursive);
    }
    for (const auto& uuid : options.enable_extensions) {
        enabled += (enabled.empty() ? "'" : ", '") + uuid + "'";
    }
    const auto settings = home / ".config" / "glib-2.0" / "settings";
    fs::create_directories(settings);
    write_text(settings / "keyfile", "[org/gnome/shell]\nenabled-extensions=[" + enabled +
                                         "]\nwelcome-dialog-last-shown-version='999'\n");
    for (const auto& entry : fs::recursive_directory_iterator(home / ".local")) {
        (void)::chown(entry.path().c_str(), UNPRIVILEGED_UID, UNPRIVILEGED_GID);
    }
    for (const auto& entry : fs::recursive_directory_iterator(home / ".config")) {
        (void)::chown(entry.path().c_str(), UNPRIVILEGED_UID, UNPRIVILEGED_GID);
    }
    (void)::chown((home / ".local").c_str(), UNPRIVILEGED_UID, UNPRIVILEGED_GID);
    (void)::chown((home / ".config").c_str(), UNPRIVILEGED_UID, UNPRIVILEGED_GID);
}

const char* program(HeadlessDesktop which) {
    switch (which) {
        case HeadlessDesktop::kwin:
            return "kwin_wayland";
        case HeadlessDesktop::mutter:
            return "mutter";
        case HeadlessDesktop::gnome_shell:
            return "gnome-shell";
    }
    return "";
}

}  // namespace

bool headless_desktop_available(HeadlessDesktop which) {
    const bool common = on_path("setpriv") && on_path("dbus-daemon");
    return common && on_path(program(which));
}

std::expected<std::unique_ptr<DesktopSession>, std::string> DesktopSession::start(
    HeadlessDesktop which, Options options) {
    std::unique_ptr<DesktopSession> session(new DesktopSession());
    const auto& root = session->root_.path();
    session->runtime_ = root / "runtime";
    fs::create_directory(session->runtime_);
    if (::chown(session->runtime_.c_str(), UNPRIVILEGED_UID, UNPRIVILEGED_GID) != 0) {
        return std::unexpected("chown failed");
    }
    fs::permissions(session->runtime_, fs::perms::owner_all);
    fs::permissions(root, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    auto bus = PrivateBus::start({.any_user = true});
    if (!bus) return std::unexpected("start the session bus: " + bus.error());
    session->bus_ = std::move(*bus);
    if (which == HeadlessDesktop::gnome_shell) {
        auto system_bus = PrivateBus::start({.any_user = true});
        if (!system_bus) return std::unexpected("start the system bus: " + system_bus.error());
        session->system_bus_ = std::move(*system_bus);
        gnome_home(session->runtime_, options);
    }

    session->which_ = which;
    session->display_ = DISPLAY;
    session->wait_started_ = options.wait_started;
    if (auto failure = session->spawn()) return std::unexpected(*failure);
    return session;
}

std::optional<std::string> DesktopSession::spawn() {
    const auto& root = root_.path();
    auto argv = command_line(which_, root);
    if (!argv) return argv.error();
    auto compositor = ChildProcess::spawn(
        as_unprivileged(*argv),
        {.env = {{"XDG_RUNTIME_DIR", runtime_.string()},
                 {"HOME", runtime_.string()},
                 {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"DISPLAY", std::nullopt},
                 {"XDG_CURRENT_DESKTOP", std::nullopt},
                 {"DBUS_SYSTEM_BUS_ADDRESS",
                  system_bus_ ? std::optional(system_bus_->address()) : std::nullopt},
                 {"GSETTINGS_BACKEND",
                  system_bus_ ? std::optional<std::string>("keyfile") : std::nullopt},
                 {"XDG_DATA_HOME", std::nullopt},
                 {"XDG_CONFIG_HOME", std::nullopt},
                 // KWin composites in software either way; QPainter costs less than llvmpipe.
                 {"KWIN_COMPOSE", "Q"}},
         .output = root / "compositor.log",
         .fds = {}});
    if (!compositor) return "start the compositor: " + compositor.error();
    compositor_ = std::move(*compositor);
    if (!wait_started_) {
        if (eventually([&] { return fs::exists(socket_path()); })) return std::nullopt;
        return "the compositor did not open its display; its log:\n" + log();
    }
    return wait_started();
}

std::optional<std::string> DesktopSession::wait_started() {
    const auto address = bus_->address();
    if (!eventually(
            [&] { return fs::exists(socket_path()) && answers(address, ready_call(which_)); })) {
        return "the compositor did not open its display and D-Bus interfaces; its log:\n" + log();
    }
    if (which_ == HeadlessDesktop::gnome_shell && !leave_overview(address)) {
        return "GNOME Shell did not leave its overview; its log:\n" + log();
    }
    return std::nullopt;
}

std::optional<std::string> DesktopSession::restart() {
    compositor_.stop();
    // A copy of KWin's program is made again beside the last one's.
    std::error_code ignored;
    fs::remove(root_.path() / "kwin_wayland", ignored);
    return spawn();
}

DesktopSession::~DesktopSession() {
    compositor_.stop();
    if (bus_) bus_->stop();
    if (system_bus_) system_bus_->stop();
}

std::expected<ChildProcess, std::string> DesktopSession::launch(
    const std::vector<std::string>& argv) const {
    // GTK opens no display named by an absolute path: the name within the runtime directory.
    return ChildProcess::spawn(argv, {.env = {{"XDG_RUNTIME_DIR", runtime_.string()},
                                              {"WAYLAND_DISPLAY", display_},
                                              {"GDK_BACKEND", "wayland"},
                                              {"NO_AT_BRIDGE", "1"},
                                              {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                                              {"DISPLAY", std::nullopt}},
                                      .output = std::nullopt,
                                      .fds = {}});
}

}  // namespace mirt::test
