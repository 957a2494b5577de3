#pragma once
// A scripted stand-in for a desktop service on a private bus: it owns a name, exports objects
// described by introspection XML and answers their methods from a test's handler, on a thread
// of its own running its own main context. Destroying it drops its connection, so the name
// goes as it does when the real service exits.

#include <gio/gio.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mirt::test {

class FakeBusService {
  public:
    struct Object {
        std::string path;
        std::string xml;  // one interface
    };
    // The reply (a floating tuple, or nullptr for an empty one), or an error message, which is
    // sent as org.freedesktop.DBus.Error.Failed.
    // `connection` is the service's own, for calls it makes in turn.
    using Handler = std::function<std::expected<GVariant*, std::string>(
        GDBusConnection* connection, const std::string& path, const std::string& method,
        GVariant* args)>;

    static std::expected<std::unique_ptr<FakeBusService>, std::string> start(
        const std::string& bus, const std::string& name, std::vector<Object> objects,
        Handler handler);
    ~FakeBusService();

    // Safe from any thread.
    GDBusConnection* connection() const { return bus_; }
    std::string unique_name() const { return g_dbus_connection_get_unique_name(bus_); }

  private:
    FakeBusService() = default;
    static void on_method(GDBusConnection* connection, const gchar*, const gchar* path,
                          const gchar*, const gchar* method, GVariant* args,
                          GDBusMethodInvocation* invocation, gpointer self);

    Handler handler_;
    GMainContext* context_ = nullptr;
    std::atomic<bool> stopping_{false};
    GDBusConnection* bus_ = nullptr;
    std::vector<guint> objects_;
    std::thread thread_;
};

// A plain connection to `bus` (none on failure), for calls a test makes itself.
std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> connect_bus(const std::string& bus);

}  // namespace mirt::test
