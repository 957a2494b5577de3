#include "e2e/desktop_session_harness.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <filesystem>

namespace mirt::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* DISPLAY = "wayland-0";

// Debian's kwin_wayland carries the file capability cap_sys_resource, and a container whose
// bounding set lacks it refuses to start it at all (EPERM). A plain copy runs the same
// program without the capability, which KWin only uses to raise its own limits.
std::expected<fs::path, std::string> kwin_program(const fs::path& folder) {
    auto installed = run_command({"sh", "-c", "command -v kwin_wayland"});
    if (!installed || installed->status != 0) return std::unexpected("kwin_wayland is not installed");
    std::string path = installed->output.substr(0, installed->output.find('\n'));
    std::error_code error;
    const auto copy = folder / "kwin_wayland";
    fs::copy_file(path, copy, error);
    if (error) return std::unexpected("copy " + path + ": " + error.message());
    return copy;
}

std::expected<std::vector<std::string>, std::string> command_line(HeadlessDesktop which,
                                                                  const fs::path& folder) {
    if (which == HeadlessDesktop::mutter) {
        return std::vector<std::string>{"mutter", "--headless", "--wayland", "--no-x11",
                                        "--virtual-monitor", "1280x720"};
    }
    auto kwin = kwin_program(folder);
    if (!kwin) return std::unexpected(kwin.error());
    return std::vector<std::string>{kwin->string(), "--virtual", "--width", "1280", "--height",
                                    "720", "--socket", DISPLAY};
}

// The name that tells the compositor's D-Bus interfaces are up.
const char* ready_name(HeadlessDesktop which) {
    return which == HeadlessDesktop::kwin ? "org.kde.KWin" : "org.gnome.Mutter.IdleMonitor";
}

}  // namespace

bool headless_desktop_available(HeadlessDesktop which) {
    const bool common = on_path("setpriv") && on_path("dbus-daemon");
    return common && on_path(which == HeadlessDesktop::kwin ? "kwin_wayland" : "mutter");
}

bool bus_name_owned(const std::string& address, const std::string& name) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

std::expected<std::unique_ptr<DesktopSession>, std::string> DesktopSession::start(
    HeadlessDesktop which) {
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

    auto argv = command_line(which, root);
    if (!argv) return std::unexpected(argv.error());
    auto compositor = ChildProcess::spawn(
        as_unprivileged(*argv),
        {.env = {{"XDG_RUNTIME_DIR", session->runtime_.string()},
                 {"HOME", session->runtime_.string()},
                 {"DBUS_SESSION_BUS_ADDRESS", session->bus_->address()},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"DISPLAY", std::nullopt},
                 {"XDG_CURRENT_DESKTOP", std::nullopt},
                 // KWin composites in software either way; QPainter costs less than llvmpipe.
                 {"KWIN_COMPOSE", "Q"}},
         .output = root / "compositor.log",
         .fds = {}});
    if (!compositor) return std::unexpected("start the compositor: " + compositor.error());
    session->compositor_ = std::move(*compositor);
    session->display_ = DISPLAY;
    const auto address = session->bus_->address();
    if (!eventually([&] {
            return fs::exists(session->socket_path()) && bus_name_owned(address, ready_name(which));
        })) {
        return std::unexpected("the compositor did not open its display and bus name; its log:\n" +
                               read_text(root / "compositor.log"));
    }
    return session;
}

DesktopSession::~DesktopSession() {
    compositor_.stop();
    if (bus_) bus_->stop();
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
