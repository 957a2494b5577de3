#pragma once
// The application handle: what every callback and thread of the application needs, the window
// shell, the desktop services and the managed state. Functions take it by reference; a thread
// that outlives its caller takes a copy, which shares the same shell, desktop and state.

#include "mirt/native/commands.hpp"

namespace platform {
class Shell;
class Desktop;
}  // namespace platform

namespace mirt {

struct App {
    platform::Shell& shell;
    platform::Desktop& desktop;
    // Registered false at every launch; the recorder holds a second reference.
    native::TrackingFlag tracking;
};

}  // namespace mirt
