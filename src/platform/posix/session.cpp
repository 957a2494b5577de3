#include "platform/session.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<std::string> non_empty(const EnvironmentReader& environment, std::string_view name) {
    auto value = environment(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Desktop names as they appear in $XDG_CURRENT_DESKTOP, lower-cased.
constexpr std::array<std::pair<std::string_view, Compositor>, 10> DESKTOP_NAMES{{
    {"kde", Compositor::kde},
    {"gnome", Compositor::gnome},
    {"gnome-classic", Compositor::gnome},
    {"gnome-flashback", Compositor::gnome},
    {"sway", Compositor::wlroots},
    {"hyprland", Compositor::wlroots},
    {"labwc", Compositor::wlroots},
    {"river", Compositor::wlroots},
    {"wayfire", Compositor::wlroots},
    {"wlroots", Compositor::wlroots},
}};

Compositor compositor_family(const EnvironmentReader& environment) {
    if (auto desktops = non_empty(environment, "XDG_CURRENT_DESKTOP")) {
        std::string list = lower(*desktops);
        for (std::size_t start = 0; start <= list.size();) {
            auto end = std::min(list.find(':', start), list.size());
            std::string_view name = std::string_view(list).substr(start, end - start);
            for (const auto& [known, family] : DESKTOP_NAMES) {
                if (name == known) return family;
            }
            start = end + 1;
        }
    }
    if (non_empty(environment, "SWAYSOCK") || non_empty(environment, "HYPRLAND_INSTANCE_SIGNATURE"))
        return Compositor::wlroots;
    return Compositor::unknown;
}

std::string_view compositor_name(Compositor compositor) {
    switch (compositor) {
        case Compositor::wlroots:
            return "wlroots";
        case Compositor::kde:
            return "KDE";
        case Compositor::gnome:
            return "GNOME";
        case Compositor::unknown:
            break;
    }
    return "unknown compositor";
}

std::optional<std::string> process_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// The entries of a bus address list (separated by ';') but those that would autolaunch a bus.
std::string without_autolaunch(std::string_view address) {
    std::string kept;
    for (std::size_t start = 0; start <= address.size();) {
        auto end = std::min(address.find(';', start), address.size());
        auto entry = address.substr(start, end - start);
        if (!entry.empty() && !entry.starts_with("autolaunch:")) {
            if (!kept.empty()) kept += ';';
            kept += entry;
        }
        start = end + 1;
    }
    return kept;
}

std::optional<std::string> runtime_bus(const EnvironmentReader& environment) {
    auto runtime = non_empty(environment, "XDG_RUNTIME_DIR");
    // A relative value is invalid for the XDG variables and is ignored.
    if (!runtime || !runtime->starts_with('/')) return std::nullopt;
    const std::string socket = *runtime + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
    return "unix:path=" + socket;
}

}  // namespace

Session detect_session(const EnvironmentReader& environment) {
    Session session;
    if (auto wayland = non_empty(environment, "WAYLAND_DISPLAY")) {
        session.kind = SessionKind::wayland;
        session.compositor = compositor_family(environment);
        session.display = *wayland;
    } else if (auto x11 = non_empty(environment, "DISPLAY")) {
        session.kind = SessionKind::x11;
        session.display = *x11;
    }
    return session;
}

Session detect_session() {
    return detect_session(process_variable);
}

std::optional<std::string> session_bus_address(const EnvironmentReader& environment) {
    if (auto given = non_empty(environment, "DBUS_SESSION_BUS_ADDRESS")) {
        if (given->starts_with("disabled:")) return std::nullopt;
        if (auto address = without_autolaunch(*given); !address.empty()) return address;
    }
    return runtime_bus(environment);
}

std::optional<std::string> session_bus_address() {
    return session_bus_address(process_variable);
}

std::string_view session_kind_name(SessionKind kind) {
    switch (kind) {
        case SessionKind::x11:
            return "x11";
        case SessionKind::wayland:
            return "wayland";
        case SessionKind::none:
            break;
    }
    return "none";
}

std::string describe(const Session& session) {
    std::string text(session_kind_name(session.kind));
    if (session.kind == SessionKind::wayland) {
        text += " (";
        text += compositor_name(session.compositor);
        text += ")";
    }
    if (!session.display.empty()) text += " on " + session.display;
    return text;
}

}  // namespace platform
