#pragma once
// One Xlib connection shared by every thread of the desktop backend. Calls run under a lock, so
// Xlib's own threading is never relied on. A connection the server dropped is closed, and a new
// one is tried at most once per back-off period; with no display at all every call answers none.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

struct _XDisplay;

namespace platform::x11 {

class Ewmh;

// Marks a display as owned by this backend: X protocol errors on it are ignored (the failing
// call reports them through its return value) and an I/O error on it closes it instead of ending
// the process. Displays of other code keep the handlers that were installed before.
void adopt_display(_XDisplay* display, bool* io_error_flag);
void release_display(_XDisplay* display);

// Opens a display by name and adopts it; null when it cannot be reached. The flag is set when
// the server goes away later.
_XDisplay* open_adopted_display(const std::string& name, bool* io_error_flag);
void close_adopted_display(_XDisplay* display);

// Xlib and libXau free process-wide state (Xlib's global lock, libXau's buffers) in their
// exit-time destructors, from under any thread still inside them. Every Xlib call of this backend
// is made while an XAccess is held and granted: once the process begins to exit, none is granted
// any more, and those held are waited for (a second at most) before the libraries tear down.
class XAccess {
  public:
    XAccess();
    ~XAccess();
    XAccess(const XAccess&) = delete;
    XAccess& operator=(const XAccess&) = delete;
    explicit operator bool() const { return granted_; }

  private:
    bool granted_;
};

class XConnection {
  public:
    // `display_name` empty: no display, every call answers none.
    explicit XConnection(std::string display_name,
                         std::chrono::milliseconds retry_after = std::chrono::seconds(2));
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // Runs `fn(Ewmh&)` with the connection locked; none when there is no usable connection.
    template <class F>
    auto with(F&& fn) -> std::optional<std::invoke_result_t<F, Ewmh&>> {
        XAccess access;
        if (!access) return std::nullopt;
        std::lock_guard lock(mutex_);
        Ewmh* ewmh = acquire();
        if (!ewmh) return std::nullopt;
        auto result = std::forward<F>(fn)(*ewmh);
        if (io_error_) {
            drop();
            return std::nullopt;
        }
        return result;
    }

  private:
    Ewmh* acquire();
    void drop();

    const std::string display_name_;
    const std::chrono::milliseconds retry_after_;
    std::mutex mutex_;
    _XDisplay* display_ = nullptr;
    std::unique_ptr<Ewmh> ewmh_;
    bool io_error_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_attempt_;
};

}  // namespace platform::x11
