#pragma once
// The desktop's settings portal as far as the colour scheme goes: org.freedesktop.portal.Desktop
// on a private bus, answering Settings.Read for org.freedesktop.appearance color-scheme and
// sending SettingChanged when a test changes it. (The real portal needs a desktop's backend.)

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace mirt::e2e {

class FakePortal {
  public:
    // 0 no preference, 1 prefer dark, 2 prefer light.
    static std::expected<std::unique_ptr<FakePortal>, std::string> start(const std::string& bus,
                                                                         std::uint32_t scheme);
    ~FakePortal();
    void set_scheme(std::uint32_t scheme);

  private:
    FakePortal() = default;
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                          gpointer self);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint object_ = 0;
    std::thread thread_;
    std::atomic<std::uint32_t> scheme_{0};
};

}  // namespace mirt::e2e
