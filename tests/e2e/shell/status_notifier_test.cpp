// The tray's StatusNotifierItem against a scripted watcher on a private bus: a host that drops
// the live item (GNOME's AppIndicator extension does when the item registers while the Shell
// starts) gets it registered again, without the window's fallback kicking in meanwhile.

#include "platform/linux/shell/tray/status_notifier.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "../fake_bus_service.hpp"
#include "../xvfb_harness.hpp"

namespace mirt::e2e {
namespace {

using namespace std::chrono_literals;
using platform::gtk::StatusNotifier;

constexpr const char* WATCHER_XML = R"XML(<node><interface name='org.kde.StatusNotifierWatcher'>
  <method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>
</interface></node>)XML";

// Runs this thread's main context until `condition` holds or `timeout` passes.
template <class F>
bool spin_until(F&& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(10'000);
    }
    return true;
}

class StatusNotifierTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = test::PrivateBus::start();
        ASSERT_TRUE(started) << started.error();
        bus = std::move(*started);
        auto service = test::FakeBusService::start(
            bus->address(), "org.kde.StatusNotifierWatcher",
            {{"/StatusNotifierWatcher", WATCHER_XML}},
            [this](GDBusConnection*, const std::string&, const std::string&,
                   GVariant*) -> std::expected<GVariant*, std::string> {
                ++registrations;
                return nullptr;
            });
        ASSERT_TRUE(service) << service.error();
        watcher = std::move(*service);
        connection = test::connect_bus(bus->address());
        ASSERT_TRUE(connection);
        StatusNotifier::State state;
        state.id = "mirt";
        StatusNotifier::Handlers handlers;
        handlers.on_registered = [this](bool registered) { reports.push_back(registered); };
        auto made = StatusNotifier::create(connection.get(), state, handlers);
        ASSERT_TRUE(made) << made.error();
        item = std::move(*made);
        ASSERT_TRUE(spin_until([&] { return item->registered(); }, 10s));
    }
    void TearDown() override {
        item.reset();
        connection.reset();
        watcher.reset();
        if (bus) bus->stop();
    }
    void drop(const std::string& name) {
        g_dbus_connection_emit_signal(watcher->connection(), nullptr, "/StatusNotifierWatcher",
                                      "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemUnregistered",
                                      g_variant_new("(s)", name.c_str()), nullptr);
    }

    std::unique_ptr<test::PrivateBus> bus;
    std::unique_ptr<test::FakeBusService> watcher;
    std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> connection{nullptr, nullptr};
    std::unique_ptr<StatusNotifier> item;
    std::atomic<int> registrations{0};
    std::vector<bool> reports;
};

TEST_F(StatusNotifierTest, ADroppedItemRegistersAgainAndStaysRegistered) {
    ASSERT_EQ(registrations, 1);
    // Each form a watcher names an item in brings it back.
    for (const auto& name : {item->bus_name(), item->bus_name() + "/StatusNotifierItem",
                             item->bus_name() + "@/StatusNotifierItem"}) {
        int before = registrations;
        drop(name);
        EXPECT_TRUE(spin_until([&] { return registrations == before + 1; }, 10s)) << name;
    }
    EXPECT_TRUE(item->registered());
    EXPECT_EQ(reports, std::vector<bool>{true}) << "a drop never reads as a tray shown nowhere";
}

TEST_F(StatusNotifierTest, AnotherItemsDropIsNotOurs) {
    drop(item->bus_name() + "0");
    drop(":1.999/StatusNotifierItem");
    spin_until([] { return false; }, 1500ms);
    EXPECT_EQ(registrations, 1);
}

TEST_F(StatusNotifierTest, AHostThatKeepsDroppingTheItemLeavesTheTrayShownNowhere) {
    // After three tries (1, 2 and 4 s after each drop) the window's fallback takes over.
    for (int tries = 1; tries <= 3; ++tries) {
        drop(item->bus_name());
        ASSERT_TRUE(spin_until([&] { return registrations == tries + 1; }, 10s)) << tries;
    }
    drop(item->bus_name());
    EXPECT_TRUE(spin_until([&] { return !item->registered(); }, 5s));
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace mirt::e2e
