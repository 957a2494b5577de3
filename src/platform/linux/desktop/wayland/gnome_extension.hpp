#pragma once
// Our GNOME Shell extension, through which GNOME's window in front comes: its uuid and the
// states a session can have it in.

#include <string_view>

namespace platform::wayland {

// The extension's uuid, under our identifier (set by the build).
inline constexpr const char* GNOME_EXTENSION_UUID = MIRT_GNOME_EXTENSION_UUID;

enum class GnomeExtension {
    missing,      // not installed
    needs_login,  // installed after the Shell started, which sees it only at the next login
    off,          // installed and turned off
    on,           // turned on
    failed,       // the Shell could not run it (an error, or not made for this version)
};

// As get_session_capabilities names it: "missing", "needs-login", "off", "on", "failed".
constexpr std::string_view to_string(GnomeExtension state) {
    switch (state) {
        case GnomeExtension::missing:
            return "missing";
        case GnomeExtension::needs_login:
            return "needs-login";
        case GnomeExtension::off:
            return "off";
        case GnomeExtension::on:
            return "on";
        case GnomeExtension::failed:
            return "failed";
    }
    return "missing";
}

}  // namespace platform::wayland
