#include "platform/linux/shell/core.hpp"

#include "support/log.hpp"
#include "platform/linux/shell/window.hpp"

namespace platform::gtk {

Window* Core::find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

void Core::emit(std::optional<std::string_view> label, std::string_view event,
                const Json& payload) {
    std::string script;
    for (auto& [name, window] : windows) {
        if (label && name != *label) continue;
        // Pages that never subscribed (or were not allowed to) get nothing.
        if (!window->listens(event)) continue;
        if (script.empty()) script = event_script(secrets, event, payload);
        window->evaluate(script, [event = std::string(event), name](auto result) {
            if (!result) {
                mirt::log::get(mirt::log::LIB)
                    ->debug("event {} to window {}: {}", event, name, result.error());
            }
        });
    }
}

}  // namespace platform::gtk
