#pragma once
// The web context all windows share: the embedded frontend's scheme, and automation for
// WebKitWebDriver in development builds that ask for it.

#include "platform/linux/shell/core.hpp"

namespace platform::gtk {

// Development builds allow automation when MIRT_ALLOW_AUTOMATION=1; release builds never do.
bool automation_requested();

// Makes core.context and, when automation is allowed, answers the driver's request for a
// browsing context with the "main" window's view.
void make_web_context(Core& core);

}  // namespace platform::gtk
