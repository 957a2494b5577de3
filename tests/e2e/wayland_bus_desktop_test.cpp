// The KDE and GNOME paths of the Wayland desktop against scripted stand-ins for KWin's scripting
// interface and Mutter's idle monitor on a private bus. No compositor runs: the desktop is given
// a display that cannot be reached, as the bus sources must stand without it.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/fake_bus_service.hpp"
#include "e2e/unreachable_buses.hpp"
#include "e2e/xvfb_harness.hpp"
#include "mirt/config.hpp"
#include "platform/linux/desktop/wayland/front_receiver.hpp"
#include "platform/linux/desktop/wayland/gnome_front.hpp"
#include "platform/linux/desktop/wayland/kwin_front.hpp"
#include "platform/linux/desktop/wayland/wayland_desktop.hpp"

namespace platform::wayland {
namespace {

using mirt::test::eventually;
using mirt::test::FakeBusService;
using namespace std::chrono_literals;

const std::string SCRIPTING_XML = R"(<node><interface name='org.kde.kwin.Scripting'>
  <method name='loadScript'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='i' direction='out'/></method>
  <method name='unloadScript'><arg type='s' direction='in'/><arg type='b' direction='out'/></method>
</interface></node>)";
const std::string SCRIPT_XML =
    "<node><interface name='org.kde.kwin.Script'><method name='run'/></interface></node>";
const std::string EXTENSIONS_XML = R"(<node><interface name='org.gnome.Shell.Extensions'>
  <method name='GetExtensionInfo'><arg type='s' direction='in'/><arg type='a{sv}' direction='out'/></method>
  <method name='EnableExtension'><arg type='s' direction='in'/><arg type='b' direction='out'/></method>
  <signal name='ExtensionStateChanged'><arg type='s'/><arg type='a{sv}'/></signal>
</interface></node>)";
const std::string IDLE_XML = R"(<node><interface name='org.gnome.Mutter.IdleMonitor'>
  <method name='GetIdletime'><arg type='t' direction='out'/></method>
  <method name='AddIdleWatch'><arg type='t' direction='in'/><arg type='u' direction='out'/></method>
  <method name='AddUserActiveWatch'><arg type='u' direction='out'/></method>
  <method name='RemoveWatch'><arg type='u' direction='in'/></method>
  <signal name='WatchFired'><arg type='u'/></signal>
</interface></node>)";

// KWin's scripting interface: it keeps the script it is given and, when told to run it, checks
// that it reports to the object its plugin name belongs to and reports the active window from
// its own connection, as the script does inside KWin. KWin 5 puts the script at /<id>, KWin 6
// at /Scripting/Script<id>. It keeps the set of loaded plugins as KWin does. Until its scripting
// is ready it owns its name but refuses every script, as a KWin still starting does.
class FakeKWin {
  public:
    struct Active {
        std::string app_id, title, pid;
    };

    static std::unique_ptr<FakeKWin> start(const std::string& bus, bool old_paths, Active active,
                                           bool scripting_ready = true) {
        auto kwin = std::make_unique<FakeKWin>();
        kwin->active_ = std::move(active);
        kwin->scripting_ready = scripting_ready;
        auto service = FakeBusService::start(
            bus, "org.kde.KWin",
            {{"/Scripting", SCRIPTING_XML}, {old_paths ? "/7" : "/Scripting/Script7", SCRIPT_XML}},
            [self = kwin.get()](GDBusConnection* connection, const std::string&,
                                const std::string& method,
                                GVariant* args) { return self->handle(connection, method, args); });
        EXPECT_TRUE(service) << service.error();
        if (!service) return nullptr;
        kwin->service_ = std::move(*service);
        return kwin;
    }

    // Reports a window as the script would on activation; the D-Bus error when refused.
    std::string activate(const Active& window) const {
        return report(service_->connection(), window);
    }

    static std::string report(GDBusConnection* from, const Active& window) {
        const auto target = KWinFront::target();
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            from, target.bus_name.c_str(), target.object_path.c_str(), target.interface.c_str(),
            WINDOW_ACTIVATED,
            g_variant_new("(sss)", window.app_id.c_str(), window.title.c_str(), window.pid.c_str()),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply) g_variant_unref(reply);
        std::string message = error ? error->message : "";
        if (error) g_error_free(error);
        return message;
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::atomic<bool> scripting_ready{true};

    std::set<std::string> loaded() const {
        std::lock_guard lock(mutex_);
        return loaded_;
    }

  private:
    std::expected<GVariant*, std::string> handle(GDBusConnection* connection,
                                                 const std::string& method, GVariant* args) {
        std::lock_guard lock(mutex_);
        if (!scripting_ready) return std::unexpected("No such object path '/Scripting'");
        if (method == "loadScript") {
            const char* path = nullptr;
            const char* plugin = nullptr;
            g_variant_get(args, "(&s&s)", &path, &plugin);
            script_ = path;
            plugin_ = plugin;
            loaded_.insert(plugin);
            calls_.push_back(std::string("load ") + plugin);
            return g_variant_new("(i)", 7);
        }
        if (method == "unloadScript") {
            const char* plugin = nullptr;
            g_variant_get(args, "(&s)", &plugin);
            calls_.push_back(std::string("unload ") + plugin);
            return g_variant_new("(b)", loaded_.erase(plugin) ? TRUE : FALSE);
        }
        calls_.push_back("run");
        std::ifstream in(script_);
        std::stringstream text;
        text << in.rdbuf();
        auto target = KWinFront::target();
        target.bus_name = plugin_;  // the plugin is named after its process's bus name
        for (const auto& needed :
             {target.bus_name, target.object_path, target.interface, std::string(WINDOW_ACTIVATED),
              std::string("callDBus"), std::string("workspace.windowActivated"),
              std::string("workspace.clientActivated")}) {
            if (text.str().find(needed) == std::string::npos) {
                return std::unexpected("the script never names " + needed);
            }
        }
        // The script reports the active window once it runs, after KWin has answered.
        g_dbus_connection_call(connection, target.bus_name.c_str(), target.object_path.c_str(),
                               target.interface.c_str(), WINDOW_ACTIVATED,
                               g_variant_new("(sss)", active_.app_id.c_str(), active_.title.c_str(),
                                             active_.pid.c_str()),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
        return nullptr;
    }

    std::unique_ptr<FakeBusService> service_;
    Active active_;
    std::string script_;
    std::string plugin_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::set<std::string> loaded_;
};

// Mutter's idle monitor, whose input the test makes: it answers the idle time and fires the
// watches of its clients as Mutter does (WatchFired on the monitor's object, to every client): a
// user-active watch once, at the next input; an idle watch each time a quiet spell reaches its
// interval, at once when it already has, and not while idleness is inhibited. It counts the
// questions for the idle time.
class FakeMutter {
  public:
    static std::unique_ptr<FakeMutter> start(const std::string& bus, std::uint64_t idle_ms) {
        auto mutter = std::make_unique<FakeMutter>();
        mutter->last_input_ = std::chrono::steady_clock::now() - std::chrono::milliseconds(idle_ms);
        auto service = FakeBusService::start(
            bus, "org.gnome.Mutter.IdleMonitor", {{PATH, IDLE_XML}},
            [self = mutter.get()](GDBusConnection*, const std::string&, const std::string& method,
                                  GVariant* args) { return self->handle(method, args); });
        EXPECT_TRUE(service) << service.error();
        if (!service) return nullptr;
        mutter->service_ = std::move(*service);
        mutter->firing_ = std::thread([self = mutter.get()] { self->fire_idle_watches(); });
        return mutter;
    }
    ~FakeMutter() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (firing_.joinable()) firing_.join();
        service_.reset();  // before what its handler uses
    }

    void input() {
        std::lock_guard lock(mutex_);
        last_input_ = std::chrono::steady_clock::now();
        for (auto it = watches_.begin(); it != watches_.end();) {
            it->second.fired = false;
            if (it->second.interval.count() != 0) {
                ++it;
                continue;
            }
            fire(it->first);
            it = watches_.erase(it);
        }
        changed_.notify_all();
    }
    void inhibit(bool inhibited) {
        std::lock_guard lock(mutex_);
        inhibited_ = inhibited;
        changed_.notify_all();
    }
    // A watch of another client firing.
    void fire(std::uint32_t id) const {
        g_dbus_connection_emit_signal(service_->connection(), nullptr, PATH,
                                      "org.gnome.Mutter.IdleMonitor", "WatchFired",
                                      g_variant_new("(u)", id), nullptr);
    }
    int idle_time_asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    static constexpr const char* PATH = "/org/gnome/Mutter/IdleMonitor/Core";
    struct Watch {
        std::chrono::milliseconds interval;  // 0: a user-active watch
        bool fired = false;
    };

    std::expected<GVariant*, std::string> handle(const std::string& method, GVariant* args) {
        std::lock_guard lock(mutex_);
        if (method == "GetIdletime") {
            ++asked_;
            auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - last_input_);
            return g_variant_new("(t)", static_cast<guint64>(idle.count()));
        }
        if (method == "RemoveWatch") {
            guint id = 0;
            g_variant_get(args, "(u)", &id);
            watches_.erase(id);
            return nullptr;
        }
        guint64 interval = 0;
        if (method == "AddIdleWatch") g_variant_get(args, "(t)", &interval);
        watches_[++last_id_] = Watch{std::chrono::milliseconds(interval)};
        changed_.notify_all();
        return g_variant_new("(u)", last_id_);
    }

    void fire_idle_watches() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            const auto now = std::chrono::steady_clock::now();
            auto next = std::chrono::steady_clock::time_point::max();
            for (auto& [id, watch] : watches_) {
                if (watch.interval.count() == 0 || watch.fired || inhibited_) continue;
                const auto due = last_input_ + watch.interval;
                if (due <= now) {
                    watch.fired = true;
                    fire(id);
                } else {
                    next = std::min(next, due);
                }
            }
            changed_.wait_until(lock, std::min(next, now + 1h));
        }
    }

    std::unique_ptr<FakeBusService> service_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point last_input_;
    std::map<std::uint32_t, Watch> watches_;
    std::uint32_t last_id_ = 100;
    bool inhibited_ = false;
    bool stopping_ = false;
    int asked_ = 0;
    std::thread firing_;
};

// GNOME Shell's extensions interface, as far as our extension goes: its state (none: the Shell
// doesn't know it), and whether EnableExtension does it. Enabling announces the new state and
// has the extension report, as the Shell would.
class FakeShell {
  public:
    static std::unique_ptr<FakeShell> start(const std::string& bus, std::optional<double> state,
                                            bool enables) {
        auto shell = std::make_unique<FakeShell>();
        shell->state_ = state;
        shell->enables_ = enables;
        auto service = FakeBusService::start(
            bus, "org.gnome.Shell", {{"/org/gnome/Shell", EXTENSIONS_XML}},
            [self = shell.get()](GDBusConnection* connection, const std::string&,
                                 const std::string& method,
                                 GVariant*) { return self->handle(connection, method); });
        EXPECT_TRUE(service) << service.error();
        if (!service) return nullptr;
        shell->service_ = std::move(*service);
        return shell;
    }
    // The extension's report from inside the Shell; the D-Bus error when refused.
    std::string report(const FakeKWin::Active& window) const {
        return FakeKWin::report(service_->connection(), window);
    }
    // The Shell's signal, as sent from `from`.
    static void announce(GDBusConnection* from, double state) {
        g_dbus_connection_emit_signal(from, nullptr, "/org/gnome/Shell",
                                      "org.gnome.Shell.Extensions", "ExtensionStateChanged",
                                      g_variant_new("(s@a{sv})", GNOME_EXTENSION_UUID, info(state)),
                                      nullptr);
        g_dbus_connection_flush_sync(from, nullptr, nullptr);
    }
    GDBusConnection* connection() const { return service_->connection(); }

  private:
    static GVariant* info(std::optional<double> state) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        if (state) g_variant_builder_add(&builder, "{sv}", "state", g_variant_new_double(*state));
        return g_variant_builder_end(&builder);
    }
    std::expected<GVariant*, std::string> handle(GDBusConnection* connection,
                                                 const std::string& method) {
        if (method == "GetExtensionInfo") return g_variant_new("(@a{sv})", info(state_));
        if (enables_) {
            state_ = 1;
            announce(connection, 1);
            g_dbus_connection_call(
                connection, FrontReceiver::target().bus_name.c_str(), "/FrontWindow",
                FrontReceiver::target().interface.c_str(), WINDOW_ACTIVATED,
                g_variant_new("(sss)", "org.gnome.Console", "Shell", "42"), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
        }
        return g_variant_new("(b)", enables_);
    }

    std::unique_ptr<FakeBusService> service_;
    std::optional<double> state_;
    bool enables_ = false;
};

class WaylandBusDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = mirt::test::PrivateBus::start();
        ASSERT_TRUE(started) << started.error();
        bus = std::move(*started);
    }
    void TearDown() override {
        if (bus) bus->stop();
    }
    std::unique_ptr<WaylandDesktop> desktop(
        Compositor compositor, std::chrono::milliseconds kwin_load_tries_for = 5s) const {
        Session session{SessionKind::wayland, compositor, "/nonexistent/wayland-9"};
        x11::SessionLock::Options lock = mirt::test::unreachable_lock_buses();
        BusOptions buses{.session_bus = bus->address(),
                         .script_folder = scratch / "run",
                         .kwin_load_tries_for = kwin_load_tries_for,
                         .data_dirs = {scratch / "data"}};
        return std::make_unique<WaylandDesktop>(WaylandDesktop::Options(session, lock, buses));
    }
    std::optional<std::string> front_name(WaylandDesktop& wayland) const {
        auto front = wayland.frontmost_application();
        return front ? std::optional(front->name) : std::nullopt;
    }

    std::unique_ptr<mirt::test::PrivateBus> bus;
    mirt::test::TempDir scratch;
};

TEST_F(WaylandBusDesktopTest, KdeFrontWindowFollowsWhatKWinsScriptReports) {
    for (bool old_paths : {false, true}) {
        SCOPED_TRACE(old_paths ? "KWin 5" : "KWin 6");
        auto kwin =
            FakeKWin::start(bus->address(), old_paths, {"org.kde.konsole", "Shell", "4242"});
        ASSERT_TRUE(kwin);
        auto wayland = desktop(Compositor::kde);
        auto capabilities = wayland->session_capabilities();
        EXPECT_TRUE(capabilities.front_window) << capabilities.reason.value_or("");
        EXPECT_TRUE(wayland->accessibility_trusted(false));

        // The window active when the script starts, then each activation, with KWin's pid.
        ASSERT_TRUE(eventually([&] { return front_name(*wayland) == "org.kde.konsole"; }));
        EXPECT_EQ(wayland->frontmost_application()->pid, 4242);
        for (const FakeKWin::Active& window :
             {FakeKWin::Active{"org.kde.dolphin", "Home — Dolphin", "31"},
              FakeKWin::Active{"firefox", "News", "not a pid"}}) {
            ASSERT_EQ(kwin->activate(window), "");
            auto front = wayland->frontmost_application();
            ASSERT_TRUE(front);
            EXPECT_EQ(front->name, window.app_id);
            EXPECT_EQ(front->pid, window.pid == "31" ? 31 : 0);
            auto title = wayland->focused_window(front->pid)->title;
            EXPECT_EQ(title, window.title);
        }
        // Our own window, by app id or by pid; then no window at all.
        ASSERT_EQ(kwin->activate({mirt::config::IDENTIFIER, "Mirt", "0"}), "");
        EXPECT_EQ(wayland->frontmost_application()->pid, ::getpid());
        ASSERT_EQ(kwin->activate({"mirt-shell", "Mirt", std::to_string(::getpid())}), "");
        EXPECT_EQ(wayland->frontmost_application()->pid, ::getpid());
        ASSERT_EQ(kwin->activate({"", "", "0"}), "");
        EXPECT_EQ(wayland->frontmost_application(), std::nullopt);
    }
}

TEST_F(WaylandBusDesktopTest, OnlyKWinMayReportTheActiveWindow) {
    auto kwin = FakeKWin::start(bus->address(), false, {"org.kde.kate", "Notes", "77"});
    ASSERT_TRUE(kwin);
    auto wayland = desktop(Compositor::kde);
    ASSERT_TRUE(eventually([&] { return front_name(*wayland) == "org.kde.kate"; }));

    auto intruder = mirt::test::connect_bus(bus->address());
    ASSERT_TRUE(intruder);
    const auto refused = FakeKWin::report(intruder.get(), {"evil", "Phishing", "1"});
    EXPECT_NE(refused.find("AccessDenied"), std::string::npos) << refused;
    EXPECT_EQ(front_name(*wayland), "org.kde.kate");
    EXPECT_EQ(wayland->frontmost_application()->pid, 77);
}

TEST_F(WaylandBusDesktopTest, TheScriptGoesWithTheDesktopAndComesBackWithKWin) {
    const auto target = KWinFront::target();
    auto kwin = FakeKWin::start(bus->address(), false, {"org.kde.kate", "Notes", "77"});
    ASSERT_TRUE(kwin);
    auto wayland = desktop(Compositor::kde);
    ASSERT_TRUE(eventually([&] { return front_name(*wayland) == "org.kde.kate"; }));
    const auto script = scratch / "run" / (target.bus_name + ".js");
    ASSERT_TRUE(std::filesystem::exists(script));
    EXPECT_EQ(std::filesystem::status(scratch / "run").permissions(),
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(script).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // KWin restarts: what it reported is stale until the script, loaded again, reports anew.
    kwin.reset();
    EXPECT_TRUE(eventually([&] { return !wayland->frontmost_application(); }));
    kwin = FakeKWin::start(bus->address(), false, {"org.kde.okular", "Paper.pdf", "88"});
    ASSERT_TRUE(kwin);
    EXPECT_TRUE(eventually([&] { return front_name(*wayland) == "org.kde.okular"; }));

    wayland.reset();
    const std::string plugin = target.bus_name;
    EXPECT_EQ(kwin->calls(), (std::vector<std::string>{"unload " + plugin, "load " + plugin, "run",
                                                       "unload " + plugin}));
    EXPECT_FALSE(std::filesystem::exists(script));
    auto probe = mirt::test::connect_bus(bus->address());
    ASSERT_TRUE(probe);
    GVariant* owner = g_dbus_connection_call_sync(
        probe.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", plugin.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_TRUE(owner);
    gboolean has_owner = TRUE;
    g_variant_get(owner, "(b)", &has_owner);
    g_variant_unref(owner);
    EXPECT_FALSE(has_owner) << "our bus name outlived the desktop";
}

// A KWin that can't take the script at start, because it starts after us or has its name but
// not yet its scripting, gets it once it can; the capabilities change and the listener is told.
TEST_F(WaylandBusDesktopTest, KWinNotReadyAtStartGetsTheScriptOnceItIs) {
    for (bool starts_later : {true, false}) {
        SCOPED_TRACE(starts_later ? "KWin starts after us" : "KWin's scripting comes late");
        const FakeKWin::Active kate{"org.kde.kate", "Notes", "77"};
        std::unique_ptr<FakeKWin> kwin;
        if (!starts_later) {
            kwin = FakeKWin::start(bus->address(), false, kate, false);
            ASSERT_TRUE(kwin);
        }
        auto wayland = desktop(Compositor::kde);
        EXPECT_FALSE(wayland->session_capabilities().front_window);
        std::atomic<int> told{0};
        wayland->set_capabilities_listener([&] { ++told; });

        if (starts_later) {
            kwin = FakeKWin::start(bus->address(), false, kate);
            ASSERT_TRUE(kwin);
        } else {
            std::this_thread::sleep_for(500ms);
            kwin->scripting_ready = true;
        }
        EXPECT_TRUE(eventually([&] { return front_name(*wayland) == "org.kde.kate"; }));
        EXPECT_TRUE(eventually([&] { return told.load() == 1; })) << told.load();
        auto capabilities = wayland->session_capabilities();
        EXPECT_TRUE(capabilities.front_window);
        EXPECT_EQ(capabilities.reason.value_or("").find("KWin"), std::string::npos)
            << capabilities.reason.value_or("");
        EXPECT_TRUE(wayland->accessibility_trusted(false));
        EXPECT_EQ(told.load(), 1);
    }
}

// A KWin that restarts and never takes the script again is given up after the tries, and the
// window in front is then said to be unreadable.
TEST_F(WaylandBusDesktopTest, KWinThatNeverTakesTheScriptAgainIsGivenUpAndThatIsTold) {
    auto kwin = FakeKWin::start(bus->address(), false, {"org.kde.kate", "Notes", "77"});
    ASSERT_TRUE(kwin);
    auto wayland = desktop(Compositor::kde, 600ms);
    ASSERT_TRUE(eventually([&] { return front_name(*wayland) == "org.kde.kate"; }));
    std::atomic<int> told{0};
    wayland->set_capabilities_listener([&] { ++told; });

    kwin.reset();
    kwin = FakeKWin::start(bus->address(), false, {"org.kde.kate", "Notes", "77"}, false);
    ASSERT_TRUE(kwin);
    EXPECT_TRUE(eventually([&] { return told.load() == 1; }));
    auto capabilities = wayland->session_capabilities();
    EXPECT_FALSE(capabilities.front_window);
    EXPECT_NE(capabilities.reason.value_or("").find("The window in front can't be read from KWin"),
              std::string::npos)
        << capabilities.reason.value_or("");
    EXPECT_FALSE(wayland->frontmost_application());
}

// Whether someone owns `name` on the bus.
bool name_owned(const std::string& bus, const std::string& name) {
    auto probe = mirt::test::connect_bus(bus);
    if (!probe) return false;
    GVariant* owner = g_dbus_connection_call_sync(
        probe.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!owner) return false;
    gboolean has_owner = FALSE;
    g_variant_get(owner, "(b)", &has_owner);
    g_variant_unref(owner);
    return has_owner;
}

// mirt-headless as a Plasma session starts it, with a network namespace of its own so that its
// engine's fixed port is never another test's.
std::expected<mirt::test::ChildProcess, std::string> start_headless(
    const std::string& bus, const std::filesystem::path& home) {
    return mirt::test::ChildProcess::spawn(
        {"unshare", "-n", std::string(MIRT_BIN_DIR) + "/mirt-headless"},
        {.env = {{"WAYLAND_DISPLAY", "/nonexistent/wayland-9"},
                 {"XDG_CURRENT_DESKTOP", "KDE"},
                 {"DISPLAY", std::nullopt},
                 {"DBUS_SESSION_BUS_ADDRESS", bus},
                 {"DBUS_SYSTEM_BUS_ADDRESS", mirt::test::NO_SYSTEM_BUS},
                 {"HOME", home.string()},
                 {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()},
                 {"XDG_STATE_HOME", (home / "state").string()},
                 {"XDG_CACHE_HOME", (home / "cache").string()}},
         .output = home / "mirt-headless.log",
         .fds = {}});
}

// The process ends without destructors: a stop signal, and a start refused because another
// instance holds the data folder, must still unload the script from KWin and remove its file.
TEST_F(WaylandBusDesktopTest, MirtHeadlessTakesItsScriptBackOnEveryWayOut) {
    auto unshared = mirt::test::run_command({"unshare", "-n", "true"});
    if (!unshared || unshared->status != 0) GTEST_SKIP() << "no network namespace (unshare -n)";
    auto kwin = FakeKWin::start(bus->address(), false, {"org.kde.kate", "Notes", "77"});
    ASSERT_TRUE(kwin);
    const auto log = [&] { return mirt::test::read_text(scratch / "mirt-headless.log"); };
    std::filesystem::create_directories(scratch / "runtime");
    std::filesystem::permissions(scratch / "runtime", std::filesystem::perms::owner_all);
    const auto script_of = [&](const std::string& plugin) {
        return scratch / "runtime" / mirt::config::IDENTIFIER / (plugin + ".js");
    };
    // The one script KWin holds, once it holds one.
    const auto running_script = [&]() -> std::optional<std::string> {
        if (!eventually([&] { return kwin->loaded().size() == 1; }, 30s)) return std::nullopt;
        return *kwin->loaded().begin();
    };

    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        auto app = start_headless(bus->address(), scratch.path());
        ASSERT_TRUE(app) << app.error();
        auto plugin = running_script();
        ASSERT_TRUE(plugin) << log();
        EXPECT_TRUE(std::filesystem::exists(script_of(*plugin)));

        // A second start on the same data folder ends at once, and takes its own script back.
        auto second = start_headless(bus->address(), scratch.path());
        ASSERT_TRUE(second) << second.error();
        EXPECT_TRUE(second->wait(30s).has_value()) << log();
        EXPECT_EQ(kwin->loaded(), std::set<std::string>{*plugin}) << log();

        ASSERT_EQ(::kill(app->pid(), signal), 0);
        EXPECT_EQ(app->wait(30s), 0) << log();
        EXPECT_EQ(kwin->loaded(), std::set<std::string>{}) << log();
        EXPECT_FALSE(std::filesystem::exists(script_of(*plugin)));
        EXPECT_FALSE(name_owned(bus->address(), *plugin));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch / "runtime" /
                                                                mirt::config::IDENTIFIER),
                            std::filesystem::directory_iterator()),
              0)
        << "script files left behind";
}

TEST_F(WaylandBusDesktopTest, CapabilitiesPerFamilySayWhatTheBusGives) {
    struct Case {
        const char* name;
        Compositor compositor;
        bool kwin;
        bool mutter;
        bool front_window;
        bool idle;
        std::string reason_starts;
    } cases[] = {
        {"KDE with KWin", Compositor::kde, true, false, true, false,
         "The Wayland compositor can't be reached: idle time"},
        {"KDE without KWin", Compositor::kde, false, false, false, false,
         "The window in front can't be read from KWin: KWin is not running on the session bus."},
        {"GNOME with Mutter", Compositor::gnome, false, true, false, true,
         "The window in front can't be read from GNOME Shell: GNOME Shell is not running on the "
         "session bus. Keyboard"},
        {"GNOME without Mutter", Compositor::gnome, false, false, false, false,
         "The window in front can't be read from GNOME Shell: GNOME Shell is not running on the "
         "session bus. The Wayland compositor can't be reached: idle time"},
        // A KWin on a wlroots session is never asked.
        {"wlroots", Compositor::wlroots, true, true, false, false,
         "The Wayland compositor can't be reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto kwin = c.kwin ? FakeKWin::start(bus->address(), false, {"a", "b", "1"}) : nullptr;
        auto mutter = c.mutter ? FakeMutter::start(bus->address(), 0) : nullptr;
        auto wayland = desktop(c.compositor);
        auto capabilities = wayland->session_capabilities();
        EXPECT_EQ(capabilities.front_window, c.front_window);
        EXPECT_EQ(capabilities.idle, c.idle);
        EXPECT_FALSE(capabilities.input_counts);
        EXPECT_EQ(capabilities.reason.value_or("").rfind(c.reason_starts, 0), 0u)
            << capabilities.reason.value_or("");
        EXPECT_EQ(wayland->accessibility_trusted(false), c.front_window);
        if (!c.front_window) {
            EXPECT_EQ(wayland->frontmost_application(), std::nullopt);
        }
    }
}

// What the page is told of our GNOME Shell extension, and what turning it on does, for each
// state the Shell can have it in, including the faults a real Shell can't be made to show.
TEST_F(WaylandBusDesktopTest, GnomeExtensionStatesAndTurningItOn) {
    struct Case {
        const char* name;
        std::optional<double> state;  // none: the Shell doesn't know it
        bool on_disk;
        bool enables;
        const char* extension;
        std::string enabled;  // empty: done
    } cases[] = {
        {"not installed", std::nullopt, false, true, "missing",
         "Mirt's GNOME Shell extension is not installed"},
        {"installed after login", std::nullopt, true, true, "needs-login",
         "GNOME Shell sees the newly installed extension only after you log out and in again"},
        {"refused", 2, false, false, "off", "GNOME Shell refused to turn the extension on"},
        {"out of date", 4, false, false, "failed", "GNOME Shell refused to turn the extension on"},
        {"turned on", 6, false, true, "off", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(scratch / "data");
        if (c.on_disk) {
            const auto folder =
                scratch / "data" / "gnome-shell" / "extensions" / GNOME_EXTENSION_UUID;
            std::filesystem::create_directories(folder);
            mirt::test::write_text(folder / "metadata.json", "{}");
        }
        auto shell = FakeShell::start(bus->address(), c.state, c.enables);
        ASSERT_TRUE(shell);
        std::atomic<int> changes = 0;  // outlives the desktop, whose thread counts
        auto wayland = desktop(Compositor::gnome);
        wayland->set_capabilities_listener([&] { ++changes; });
        EXPECT_EQ(wayland->session_capabilities().gnome_extension, c.extension);
        EXPECT_FALSE(wayland->session_capabilities().front_window);
        auto enabled = wayland->enable_window_tracking();
        EXPECT_EQ(enabled ? "" : enabled.error(), c.enabled);
        if (!c.enabled.empty()) continue;
        // On, and reporting: the page learns of it.
        EXPECT_TRUE(eventually([&] { return wayland->session_capabilities().front_window; }));
        EXPECT_EQ(wayland->session_capabilities().gnome_extension, "on");
        EXPECT_EQ(front_name(*wayland), "org.gnome.Console");
        EXPECT_TRUE(eventually([&] { return changes.load() >= 2; })) << changes.load();
        // Only the Shell speaks for the extension: another caller's signal and report change
        // nothing.
        auto other = mirt::test::connect_bus(bus->address());
        ASSERT_TRUE(other);
        FakeShell::announce(other.get(), 2);
        EXPECT_NE(FakeKWin::report(other.get(), {"forged", "Forged", "1"}).find("AccessDenied"),
                  std::string::npos);
        // (The report came after the signal on the same connection: both have been handled.)
        EXPECT_EQ(wayland->session_capabilities().gnome_extension, "on");
        EXPECT_EQ(front_name(*wayland), "org.gnome.Console");
        // Turned off in the Shell: the reading goes.
        FakeShell::announce(shell->connection(), 2);
        EXPECT_TRUE(eventually([&] { return !wayland->session_capabilities().front_window; }));
        EXPECT_EQ(wayland->session_capabilities().gnome_extension, "off");
        EXPECT_EQ(front_name(*wayland), std::nullopt);
    }
}

TEST_F(WaylandBusDesktopTest, GnomeIdleFollowsMutterAndDegradesToNeverWhenItGoes) {
    auto mutter = FakeMutter::start(bus->address(), 5000);
    ASSERT_TRUE(mutter);
    auto wayland = desktop(Compositor::gnome);
    auto pointer = [&] { return wayland->seconds_since_last_event(InputEvent::mouse_moved); };
    EXPECT_GE(pointer(), 5.0);
    EXPECT_LT(pointer(), 60.0);
    // Keys are never counted from an idle time.
    EXPECT_GE(wayland->seconds_since_last_event(InputEvent::key_down), 86400.0);

    mutter->input();
    EXPECT_TRUE(eventually([&] { return pointer() < 2.0; }));
    // The quiet spell after it grows from the input on.
    EXPECT_TRUE(eventually([&] { return pointer() >= 1.5; }));
    EXPECT_LT(pointer(), 5.0);
    mutter.reset();
    EXPECT_TRUE(eventually([&] { return pointer() >= 86400.0; }));
    EXPECT_TRUE(eventually([&] { return !wayland->session_capabilities().idle; }));

    // A Mutter started again is followed as the first was.
    mutter = FakeMutter::start(bus->address(), 3000);
    ASSERT_TRUE(mutter);
    EXPECT_TRUE(eventually([&] { return wayland->session_capabilities().idle; }));
    EXPECT_GE(pointer(), 3.0);
    mutter->input();
    EXPECT_TRUE(eventually([&] { return pointer() < 2.0; }));
}

// Nothing is asked while nothing changes: the reading follows Mutter's watches, and another
// client's watch firing changes nothing.
TEST_F(WaylandBusDesktopTest, GnomeIdleAsksMutterNothingWhileNobodyUsesTheMachine) {
    auto mutter = FakeMutter::start(bus->address(), 5000);
    ASSERT_TRUE(mutter);
    auto wayland = desktop(Compositor::gnome);
    auto pointer = [&] { return wayland->seconds_since_last_event(InputEvent::mouse_moved); };
    ASSERT_GE(pointer(), 5.0);
    std::this_thread::sleep_for(500ms);  // a watch that fired as it was set up is settled
    const int asked = mutter->idle_time_asked();
    mutter->fire(7);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(mutter->idle_time_asked(), asked);
    EXPECT_GE(pointer(), 7.5);

    // Input, then a quiet second: told by the watches alone.
    mutter->input();
    EXPECT_TRUE(eventually([&] { return pointer() < 2.0; }));
    EXPECT_TRUE(eventually([&] { return pointer() >= 1.5; }));
    EXPECT_EQ(mutter->idle_time_asked(), asked);
}

// An application inhibiting idleness holds Mutter's idle watches back: the quiet spell after
// input still shows, from the idle time asked while input seemed to go on.
TEST_F(WaylandBusDesktopTest, GnomeIdleSeesAQuietSpellWhileIdlenessIsInhibited) {
    auto mutter = FakeMutter::start(bus->address(), 5000);
    ASSERT_TRUE(mutter);
    auto wayland = desktop(Compositor::gnome);
    auto pointer = [&] { return wayland->seconds_since_last_event(InputEvent::mouse_moved); };
    mutter->inhibit(true);
    mutter->input();
    EXPECT_TRUE(eventually([&] { return pointer() < 2.0; }));
    EXPECT_TRUE(eventually([&] { return pointer() >= 4.0; }, 15s));
    // And the next input is seen at once.
    mutter->input();
    EXPECT_TRUE(eventually([&] { return pointer() < 2.0; }));
}

}  // namespace
}  // namespace platform::wayland
