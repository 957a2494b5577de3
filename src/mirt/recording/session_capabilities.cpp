#include "mirt/recording/session_capabilities.hpp"

#include <fmt/format.h>

#include "platform/desktop.hpp"
#include "platform/shell.hpp"
#include "support/log.hpp"

namespace mirt::recording::session {

support::Json get_session_capabilities(platform::Desktop& desktop) {
    const platform::SessionCapabilities capabilities = desktop.session_capabilities();
    support::Json json = support::Json::object();
    json["session"] = capabilities.session;
    json["frontWindow"] = capabilities.front_window;
    json["idle"] = capabilities.idle;
    json["inputCounts"] = capabilities.input_counts;
    json["reason"] =
        capabilities.reason ? support::Json(*capabilities.reason) : support::Json(nullptr);
    json["gnomeExtension"] = capabilities.gnome_extension
                                 ? support::Json(*capabilities.gnome_extension)
                                 : support::Json(nullptr);
    return json;
}

void announce_changes(platform::Desktop& desktop, platform::Shell& shell) {
    desktop.set_capabilities_listener([&desktop, &shell] {
        // Queued, never awaited: the main thread may be shutting the desktop down.
        shell.run_on_main([&desktop, &shell] {
            if (auto sent = shell.emit(CHANGED_EVENT, get_session_capabilities(desktop)); !sent) {
                mirt::log::get(mirt::log::LIB)
                    ->warn("can't tell the pages of new session capabilities: {}", sent.error());
            }
        });
    });
}

std::expected<void, std::string> enable_gnome_extension(platform::Desktop& desktop) {
    auto enabled = desktop.enable_window_tracking();
    if (!enabled) {
        return std::unexpected(fmt::format("enable window tracking on GNOME: {}", enabled.error()));
    }
    return {};
}

}  // namespace mirt::recording::session
