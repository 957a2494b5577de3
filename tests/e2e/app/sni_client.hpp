#pragma once
// What a StatusNotifierItem host does with a tray icon, over a private session bus: reads the
// watcher's registered items, activates an item, reads its menu and clicks an entry.

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace mirt::e2e {

struct SniMenuEntry {
    int id = 0;
    std::string label;
};

class SniHost {
  public:
    static std::expected<std::unique_ptr<SniHost>, std::string> connect(const std::string& address);
    ~SniHost();

    // The watcher's RegisteredStatusNotifierItems ("service/path" or "service").
    std::expected<std::vector<std::string>, std::string> registered_items();
    // A property of the item, as GVariant text (e.g. "'Active'").
    std::expected<std::string, std::string> item_property(const std::string& service,
                                                          const std::string& interface,
                                                          const std::string& name);
    std::expected<void, std::string> activate(const std::string& service);
    // The menu's top-level entries, from the item's Menu object.
    std::expected<std::vector<SniMenuEntry>, std::string> menu(const std::string& service);
    std::expected<void, std::string> click(const std::string& service, int id);

  private:
    explicit SniHost(GDBusConnection* bus) : bus_(bus) {}
    std::expected<GVariant*, std::string> call(const std::string& service, const std::string& path,
                                               const std::string& interface,
                                               const std::string& method, GVariant* args);
    GDBusConnection* bus_;
};

}  // namespace mirt::e2e
