#include "platform/linux/desktop/wayland/front_receiver.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "mirt/config.hpp"

namespace platform::wayland {
namespace {

using dbus::ErrorPtr;
using dbus::VariantPtr;

constexpr const char* BUS = "org.freedesktop.DBus";
constexpr const char* BUS_PATH = "/org/freedesktop/DBus";
constexpr guint32 DO_NOT_QUEUE = 4;
constexpr guint32 PRIMARY_OWNER = 1;

// The pid travels as text (KWin's callDBus picks its own type for numbers): anything but a
// plain positive number is no pid.
std::int32_t parse_pid(const char* text) {
    std::int32_t pid = 0;
    const char* end = text + std::strlen(text);
    auto [at, error] = std::from_chars(text, end, pid);
    return error == std::errc() && at == end && pid > 0 ? pid : 0;
}

}  // namespace

ScriptTarget FrontReceiver::target() {
    const std::string identifier(mirt::config::IDENTIFIER);
    return {fmt::format("{}.FrontWindow.p{}", identifier, ::getpid()), "/FrontWindow",
            identifier + ".FrontWindow"};
}

// The bus side, on the receiver's thread only.
struct FrontReceiver::Worker final : FrontLink {
    explicit Worker(FrontReceiver& owner_object) : self(owner_object) {}
    FrontReceiver& self;
    const ScriptTarget target_ = FrontReceiver::target();
    std::unique_ptr<GDBusConnection, dbus::ObjectUnref> bus_;
    guint registration = 0;
    guint subscription = 0;
    bool named = false;
    std::string owner_;

    GDBusConnection* bus() const override { return bus_.get(); }
    GMainContext* context() const override { return self.context_; }
    const std::string& owner() const override { return owner_; }
    const ScriptTarget& target() const override { return target_; }

    VariantPtr call(const char* name, const std::string& path, const char* interface,
                    const char* method, GVariant* args, const char* reply_type, std::string& error,
                    bool stopping) override {
        GError* raw_error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_.get(), name, path.c_str(), interface, method, args, G_VARIANT_TYPE(reply_type),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(self.options_.call_timeout.count()),
            stopping ? nullptr : self.cancellable_, &raw_error);
        ErrorPtr failure(raw_error);
        if (failure) error = failure->message;
        return VariantPtr(reply);
    }

    void clear() override { set(std::nullopt, false); }
    void changed() override {
        {
            std::lock_guard lock(self.mutex_);
            if (!self.started_) return;
        }
        if (self.options_.changed) self.options_.changed();
    }
    void settle(std::optional<std::string> failure) override { self.settle(std::move(failure)); }

    void set(std::optional<ReportedWindow> window, bool reporting) {
        bool flipped = false;
        {
            std::lock_guard lock(self.mutex_);
            self.front_ = std::move(window);
            flipped = self.reporting_ != reporting;
            self.reporting_ = reporting;
        }
        if (flipped) changed();
    }

    std::optional<std::string> start();
    std::optional<std::string> export_object();
    void owner_changed(const char* new_owner);
    void activated(const char* sender, GVariant* parameters, GDBusMethodInvocation* invocation);
    void stop();
};

namespace {

void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<FrontReceiver::Worker*>(data)->activated(sender, parameters, invocation);
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    static_cast<FrontReceiver::Worker*>(data)->owner_changed(new_owner);
}

const GDBusInterfaceVTable VTABLE = {on_method_call, nullptr, nullptr, {}};

}  // namespace

std::optional<std::string> FrontReceiver::Worker::export_object() {
    const std::string xml = fmt::format(
        "<node><interface name='{}'><method name='{}'><arg type='s' name='appId' direction='in'/>"
        "<arg type='s' name='title' direction='in'/><arg type='s' name='pid' direction='in'/>"
        "</method></interface></node>",
        target_.interface, WINDOW_ACTIVATED);
    GError* raw_error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), &raw_error);
    ErrorPtr error(raw_error);
    if (!node) return fmt::format("our D-Bus interface is invalid: {}", error->message);
    registration =
        g_dbus_connection_register_object(bus_.get(), target_.object_path.c_str(),
                                          node->interfaces[0], &VTABLE, this, nullptr, &raw_error);
    g_dbus_node_info_unref(node);
    error.reset(raw_error);
    if (!registration) return fmt::format("can't export our D-Bus object: {}", error->message);

    std::string failure;
    auto reply =
        call(BUS, BUS_PATH, BUS, "RequestName",
             g_variant_new("(su)", target_.bus_name.c_str(), DO_NOT_QUEUE), "(u)", failure, false);
    guint32 result = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &result);
    named = result == PRIMARY_OWNER;
    if (!named) return fmt::format("can't own the bus name {} {}", target_.bus_name, failure);
    return std::nullopt;
}

std::optional<std::string> FrontReceiver::Worker::start() {
    if (!self.options_.session_bus) return "there is no session bus";
    bus_ = dbus::connect(*self.options_.session_bus, self.cancellable_);
    if (!bus_) return "the session bus can't be reached";
    if (auto failure = export_object()) return failure;
    // Followed before it is first asked, so that no change of owner falls in between.
    const char* reporter = self.options_.reporter.c_str();
    subscription = g_dbus_connection_signal_subscribe(bus_.get(), BUS, BUS, "NameOwnerChanged",
                                                      BUS_PATH, reporter, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      on_owner_changed, this, nullptr);
    std::string failure;
    auto reply = call(BUS, BUS_PATH, BUS, "GetNameOwner", g_variant_new("(s)", reporter), "(s)",
                      failure, false);
    if (reply) {
        const char* unique = nullptr;
        g_variant_get(reply.get(), "(&s)", &unique);
        owner_ = unique;
    }
    return self.driver_->start(*this);
}

void FrontReceiver::Worker::owner_changed(const char* new_owner) {
    owner_ = new_owner;
    clear();
    self.driver_->owner_changed(*this);
}

void FrontReceiver::Worker::activated(const char* sender, GVariant* parameters,
                                      GDBusMethodInvocation* invocation) {
    if (owner_.empty() || owner_ != sender) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.AccessDenied",
            fmt::format("Only {} reports the window in front.", self.options_.described).c_str());
        return;
    }
    const char* app_id = nullptr;
    const char* title = nullptr;
    const char* pid = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &app_id, &title, &pid);
    std::optional<ReportedWindow> window;
    if (*app_id || *title) window = ReportedWindow{app_id, title, parse_pid(pid)};
    set(std::move(window), true);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Runs after the loop has stopped, with the stopping cancellable already cancelled: the last
// calls go without it, bounded by their time-outs.
void FrontReceiver::Worker::stop() {
    if (!bus_) return;
    self.driver_->stop(*this);
    std::string failure;
    if (subscription) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
    if (registration) g_dbus_connection_unregister_object(bus_.get(), registration);
    if (named) {
        call(BUS, BUS_PATH, BUS, "ReleaseName", g_variant_new("(s)", target_.bus_name.c_str()),
             "(u)", failure, true);
    }
    g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
}

FrontReceiver::FrontReceiver(Options options, std::unique_ptr<Driver> driver)
    : options_(std::move(options)),
      driver_(std::move(driver)),
      context_(g_main_context_new()),
      cancellable_(g_cancellable_new()) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    if (!started_cv_.wait_for(lock, options_.first_wait, [this] { return started_; })) {
        // A late answer is told as a change.
        failure_ = fmt::format("{} didn't answer in time", options_.described);
        started_ = true;
    }
}

FrontReceiver::~FrontReceiver() {
    shutdown();
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
}

void FrontReceiver::shutdown() {
    std::call_once(shut_down_, [this] {
        stopping_.store(true);
        g_cancellable_cancel(cancellable_);
        g_main_context_wakeup(context_);
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        front_.reset();
        reporting_ = false;
    });
}

std::optional<ReportedWindow> FrontReceiver::front() const {
    std::lock_guard lock(mutex_);
    return front_;
}

bool FrontReceiver::reporting() const {
    std::lock_guard lock(mutex_);
    return reporting_;
}

std::optional<std::string> FrontReceiver::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

// The first answer is the constructor's; after it, only a change between running and not is
// told, outside the lock.
void FrontReceiver::settle(std::optional<std::string> failure) {
    {
        std::lock_guard lock(mutex_);
        if (started_ && failure_.has_value() == failure.has_value()) return;
        failure_ = std::move(failure);
        if (!started_) {
            started_ = true;
            started_cv_.notify_all();
            return;
        }
    }
    if (options_.changed) options_.changed();
}

void FrontReceiver::run() noexcept {
    g_main_context_push_thread_default(context_);
    {
        Worker worker(*this);
        settle(worker.start());
        while (!stopping_.load()) g_main_context_iteration(context_, TRUE);
        worker.stop();
    }
    g_main_context_pop_thread_default(context_);
}

}  // namespace platform::wayland
