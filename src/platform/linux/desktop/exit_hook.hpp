#pragma once
// Work to do when the process exits, before the X libraries tear down their own state. Desktop
// objects may live to the end of the process (threads that have no stop signal read them);
// without this, a connection or the input listener could be inside Xlib while its exit-time
// destructors free the locks it is using.

#include <functional>

namespace platform::x11 {

class ExitHook {
  public:
    // `at_exit` runs once, at exit (std::atexit runs before shared libraries' destructors).
    explicit ExitHook(std::function<void()> at_exit);
    // Unregisters; waits while the hook is running.
    ~ExitHook();
    ExitHook(const ExitHook&) = delete;
    ExitHook& operator=(const ExitHook&) = delete;
};

}  // namespace platform::x11
