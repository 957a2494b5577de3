#pragma once
// What the desktop session lets the recorder read, for pages that must tell a reading the
// session withholds (Wayland has no global input events) from a real zero; the event that
// tells the pages when it changes (GNOME's window in front comes once our Shell extension
// reports); and turning that extension on.

#include <expected>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace platform {
class Desktop;
class Shell;
}  // namespace platform

namespace mirt::recording::session {

// {"session":"x11"|"wayland"|"none","frontWindow":bool,"idle":bool,"inputCounts":bool,
//  "reason":string|null,"gnomeExtension":string|null}
support::Json get_session_capabilities(platform::Desktop& desktop);

// Sent with get_session_capabilities' answer when a source of readings answers late, is lost,
// or is turned on or off (our GNOME Shell extension).
inline constexpr std::string_view CHANGED_EVENT = "mirt://session-capabilities-changed";

// From now on every change of the desktop's capabilities is sent to every page, from the main
// thread. Both must live as long as the process.
void announce_changes(platform::Desktop& desktop, platform::Shell& shell);

// Asks GNOME Shell to turn our extension on; "enable window tracking on GNOME: …" on failure.
std::expected<void, std::string> enable_gnome_extension(platform::Desktop& desktop);

}  // namespace mirt::recording::session
