#pragma once
// Downloads the pages start (the engine's export, a link with "download"): each asks the user
// where to save it with a save dialog over the window that started it; cancelling the dialog
// cancels the download. Nothing is saved anywhere the user did not choose.

#include <webkit2/webkit2.h>

namespace platform::gtk {

// Connects the context's downloads to the save dialog. Call once, on the main thread.
void handle_downloads(WebKitWebContext* context);

}  // namespace platform::gtk
