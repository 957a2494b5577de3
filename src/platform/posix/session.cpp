#include "platform/session.hpp"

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
    return detect_session([](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    });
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
