#include "platform/linux/desktop/wayland/mutter_idle.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

#include "platform/linux/desktop/bus.hpp"
#include "platform/linux/desktop/bus_thread.hpp"

namespace platform::wayland {
namespace {

constexpr const char* NAME = "org.gnome.Mutter.IdleMonitor";
constexpr const char* PATH = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* INTERFACE = "org.gnome.Mutter.IdleMonitor";
}  // namespace

// The bus, Mutter's name and our two watches, on the worker thread only.
struct MutterIdle::Worker {
    Worker(MutterIdle& owner, std::optional<std::string> address)
        : owner(owner), address(std::move(address)), retry(owner.timing_.retry_after) {}

    GMainContext* context() const { return owner.loop_->context(); }

    // ---- the bus ----

    void connect() {
        if (!address) return owner.publish(std::nullopt);
        if (!link.open(*address, owner.loop_->cancellable(),
                       {NAME, INTERFACE, "WatchFired", PATH, nullptr},
                       {on_watch_fired, on_appeared, on_vanished, on_closed, this})) {
            owner.publish(std::nullopt);
            return retry_later(&Worker::on_reconnect);
        }
    }

    // Lets go of the bus, and with it of our watches, which Mutter drops with our connection.
    void drop() {
        forget();
        link.close();
    }

    dbus::VariantPtr call(const char* method, GVariant* args, const char* reply_type) const {
        return dbus::call(link.connection(), NAME, PATH, INTERFACE, method, args, reply_type,
                          static_cast<int>(owner.timing_.call_timeout.count()),
                          owner.loop_->cancellable());
    }

    // The id of a new watch; none when Mutter did not answer.
    std::optional<guint> add_watch(const char* method, GVariant* args) const {
        auto reply = call(method, args, "(u)");
        if (!reply) return std::nullopt;
        guint id = 0;
        g_variant_get(reply.get(), "(u)", &id);
        return id;
    }

    std::optional<std::chrono::milliseconds> idle_time() const {
        auto reply = call("GetIdletime", nullptr, "(t)");
        if (!reply) return std::nullopt;
        guint64 milliseconds = 0;
        g_variant_get(reply.get(), "(t)", &milliseconds);
        return std::chrono::milliseconds(milliseconds);
    }

    // ---- our watches and the reading ----

    // Sets our watches up and dates the last input: at Mutter's appearance and on each retry.
    // A watch left from a try that failed half way is removed first (a fire-and-forget call:
    // its id is ours only).
    void arm() {
        retry_timer.stop();
        for (guint* id : {&idle_watch, &active_watch}) {
            if (!*id) continue;
            g_dbus_connection_call(link.connection(), NAME, PATH, INTERFACE, "RemoveWatch",
                                   g_variant_new("(u)", std::exchange(*id, 0)), nullptr,
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
        }
        const auto quiet = static_cast<guint64>(owner.timing_.quiet_after.count());
        auto idle = add_watch("AddIdleWatch", g_variant_new("(t)", quiet));
        auto active = idle ? add_watch("AddUserActiveWatch", nullptr) : std::nullopt;
        idle_watch = idle.value_or(0);
        active_watch = active.value_or(0);
        if (!active || !ask()) return fail();
        retry.reset();
    }

    // Takes Mutter's idle time as it is now: whether input is going on, and since when.
    bool ask() {
        auto idle = idle_time();
        if (!idle) return false;
        const bool going_on = *idle < owner.timing_.quiet_after;
        set(Reading{Clock::now() - *idle, going_on});
        return true;
    }

    void set(Reading now) {
        reading = now;
        owner.publish(now);
        if (!now.input_going_on) {
            recheck_timer.stop();
        } else if (!recheck_timer.running()) {
            recheck_timer.start(context(), owner.timing_.recheck_every, on_recheck, this);
        }
    }

    // Input came after a quiet spell.
    void input_came() {
        active_watch = 0;  // it fires once
        set(Reading{Clock::now(), true});
    }

    // A quiet spell as long as the idle watch's interval has passed: a user-active watch is set
    // for the next input. After a run of input the spell dates the last input; otherwise (a
    // watch that fired as it was set up, or when Mutter stopped holding it back) the idle time
    // is asked.
    void quiet_came() {
        const auto now = Clock::now();
        if (!watch_for_input()) return fail();
        if (reading->input_going_on) {
            set(Reading{now - owner.timing_.quiet_after, false});
        } else if (!ask()) {
            fail();
        }
    }

    // While input goes on, in case Mutter holds its idle watches back: the idle time itself,
    // asked after a user-active watch is set, so that no input falls between the two.
    void recheck() {
        if (!watch_for_input() || !ask()) fail();
    }

    // The user-active watch fires once: a new one after each quiet spell.
    bool watch_for_input() {
        if (active_watch) return true;
        auto active = add_watch("AddUserActiveWatch", nullptr);
        active_watch = active.value_or(0);
        return active.has_value();
    }

    // Mutter owns its name but did not answer: no reading until it does.
    void fail() {
        forget();
        retry_later(&Worker::on_rearm);
    }

    // Mutter is gone, or did not answer: the reading goes with it.
    void forget() {
        retry_timer.stop();
        recheck_timer.stop();
        reading.reset();
        owner.publish(std::nullopt);
    }

    void retry_later(GSourceFunc callback) {
        retry_timer.start(context(), retry.take(), callback, this);
    }

    // ---- callbacks ----

    static void on_appeared(GDBusConnection*, const char*, const char*, gpointer self) {
        static_cast<Worker*>(self)->arm();
    }
    static void on_vanished(GDBusConnection*, const char*, gpointer self) {
        auto& worker = *static_cast<Worker*>(self);
        // Its watches went with it.
        worker.idle_watch = worker.active_watch = 0;
        worker.forget();
    }
    static void on_watch_fired(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* parameters, gpointer self) {
        auto& worker = *static_cast<Worker*>(self);
        if (!worker.reading || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
        guint id = 0;
        g_variant_get(parameters, "(u)", &id);
        // Every client's watches fire on the same object: only ours count.
        if (id != 0 && id == worker.active_watch) worker.input_came();
        if (id != 0 && id == worker.idle_watch) worker.quiet_came();
    }
    static void on_closed(GDBusConnection*, gboolean, GError*, gpointer self) {
        auto& worker = *static_cast<Worker*>(self);
        worker.drop();
        worker.retry_later(&Worker::on_reconnect);
    }
    static gboolean on_reconnect(gpointer self) {
        static_cast<Worker*>(self)->connect();
        return G_SOURCE_REMOVE;
    }
    static gboolean on_rearm(gpointer self) {
        static_cast<Worker*>(self)->arm();
        return G_SOURCE_REMOVE;
    }
    static gboolean on_recheck(gpointer self) {
        static_cast<Worker*>(self)->recheck();
        return G_SOURCE_CONTINUE;
    }

    MutterIdle& owner;
    const std::optional<std::string> address;
    dbus::Backoff retry;
    dbus::ServiceLink link;
    guint idle_watch = 0;  // ids Mutter gave our watches; 0: none
    guint active_watch = 0;
    dbus::Timer retry_timer;
    dbus::Timer recheck_timer;
    std::optional<Reading> reading;
};

MutterIdle::MutterIdle(std::optional<std::string> session_bus, Timing timing)
    : timing_(timing),
      worker_(std::make_unique<Worker>(*this, std::move(session_bus))),
      loop_(std::make_unique<dbus::LoopThread>()) {
    loop_->start([this] { worker_->connect(); }, [this] { worker_->drop(); });
    std::unique_lock lock(mutex_);
    settled_cv_.wait_for(lock, timing_.first_wait, [this] { return settled_; });
}

MutterIdle::~MutterIdle() {
    {
        // Its owner is told nothing more: the bus is let go of as the owner goes.
        std::lock_guard lock(mutex_);
        changed_ = nullptr;
    }
    loop_->stop();
}

void MutterIdle::publish(std::optional<Reading> reading) {
    std::function<void(bool)> changed;
    {
        std::lock_guard lock(mutex_);
        if (reading_.has_value() != reading.has_value()) changed = changed_;
        reading_ = reading;
        if (!std::exchange(settled_, true)) settled_cv_.notify_all();
    }
    if (changed) changed(reading.has_value());
}

bool MutterIdle::answering_and_follow(std::function<void(bool answering)> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
    return reading_.has_value();
}

std::optional<double> MutterIdle::seconds_since_input(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    if (!reading_) return std::nullopt;
    auto since = now > reading_->last_input ? now - reading_->last_input : Clock::duration::zero();
    // While input goes on, its last instant is known only to within the idle watch's interval.
    if (reading_->input_going_on) since = std::min<Clock::duration>(since, timing_.quiet_after);
    return std::chrono::duration<double>(since).count();
}

}  // namespace platform::wayland
