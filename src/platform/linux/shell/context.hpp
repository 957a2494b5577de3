#pragma once
// The web context all windows share: the embedded frontend's scheme, downloads through a save
// dialog, and automation for WebKitWebDriver in development builds that ask for it.

#include <expected>
#include <functional>
#include <string>

#include "platform/linux/shell/core.hpp"

namespace platform::gtk {

// Development builds allow automation when MIRT_ALLOW_AUTOMATION=1; release builds never do.
bool automation_requested();

// Makes core.context and, when automation is allowed, answers the driver's request for a
// browsing context with the "main" window's view.
void make_web_context(Core& core);

// Adds a session cookie for an http origin to the context's cookie store; `done` runs on the
// main thread once WebKit has it. Call on the main thread.
void add_cookie(Core& core, const Cookie& cookie,
                std::function<void(std::expected<void, std::string>)> done);

}  // namespace platform::gtk
