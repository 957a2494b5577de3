#pragma once
// A client's side of one D-Bus bus for short questions asked from a worker thread: connected on
// demand, kept while it stays open, every call bounded by a time-out and a cancellable so that
// the thread can always be stopped.

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

namespace platform::dbus {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};

class Bus {
  public:
    // No address: every call fails.
    Bus(std::optional<std::string> address, GCancellable* cancellable)
        : address_(std::move(address)), cancellable_(cancellable) {}
    ~Bus() { reset(); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // The reply of one method call (a floating `args` is consumed); none on any failure.
    VariantPtr call(const char* name, const char* path, const char* interface, const char* method,
                    GVariant* args, const char* reply_type, int timeout_ms);

  private:
    bool connect();
    void reset();

    const std::optional<std::string> address_;
    GCancellable* cancellable_;
    GDBusConnection* connection_ = nullptr;
};

// One method call on `connection` (a floating `args` is consumed), bounded by the time-out and
// the cancellable; none on any failure.
VariantPtr call(GDBusConnection* connection, const char* name, const char* path,
                const char* interface, const char* method, GVariant* args, const char* reply_type,
                int timeout_ms, GCancellable* cancellable);

// A new connection to the bus at `address`, registered with it; none when it cannot be had.
std::unique_ptr<GDBusConnection, ObjectUnref> connect(const std::string& address,
                                                      GCancellable* cancellable);

}  // namespace platform::dbus
