#include "platform/linux/desktop/bus_thread.hpp"

#include <algorithm>
#include <utility>

#include "platform/linux/desktop/bus.hpp"

namespace platform::dbus {
namespace {

using namespace std::chrono_literals;

constexpr auto RETRY_AT_MOST = 60s;

}  // namespace

LoopThread::LoopThread()
    : context_(g_main_context_new()),
      cancellable_(g_cancellable_new()),
      loop_(g_main_loop_new(context_, FALSE)) {}

LoopThread::~LoopThread() {
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_object_unref(cancellable_);
}

void LoopThread::start(std::function<void()> begin, std::function<void()> end) {
    thread_ = std::thread([this, begin = std::move(begin), end = std::move(end)] {
        g_main_context_push_thread_default(context_);
        begin();
        g_main_loop_run(loop_);
        end();
        g_main_context_pop_thread_default(context_);
    });
}

void LoopThread::stop() {
    if (!thread_.joinable()) return;
    // A source, not g_main_loop_quit: it also ends a loop that has not started yet.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    g_cancellable_cancel(cancellable_);
    thread_.join();
}

void Timer::start(GMainContext* context, std::chrono::milliseconds delay, GSourceFunc callback,
                  gpointer data) {
    stop();
    source_ = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(source_, callback, data, nullptr);
    g_source_attach(source_, context);
}

void Timer::stop() {
    if (!source_) return;
    g_source_destroy(source_);
    g_source_unref(std::exchange(source_, nullptr));
}

bool Timer::running() const {
    return source_ && !g_source_is_destroyed(source_);
}

std::chrono::milliseconds Backoff::take() {
    return std::exchange(next_, std::min<std::chrono::milliseconds>(next_ * 2, RETRY_AT_MOST));
}

bool ServiceLink::open(const std::string& address, GCancellable* cancellable,
                       const Service& service, const Handlers& handlers) {
    close();
    connection_ = dbus::connect(address, cancellable).release();
    if (!connection_) return false;
    closed_handler_ =
        g_signal_connect(connection_, "closed", G_CALLBACK(handlers.closed), handlers.data);
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, service.name, service.interface, service.member, service.path, service.arg0,
        G_DBUS_SIGNAL_FLAGS_NONE, handlers.signal, handlers.data, nullptr);
    name_watch_ = g_bus_watch_name_on_connection(connection_, service.name,
                                                 G_BUS_NAME_WATCHER_FLAGS_NONE, handlers.appeared,
                                                 handlers.vanished, handlers.data, nullptr);
    return true;
}

void ServiceLink::close() {
    if (!connection_) return;
    g_bus_unwatch_name(std::exchange(name_watch_, 0));
    g_dbus_connection_signal_unsubscribe(connection_, std::exchange(subscription_, 0));
    g_signal_handler_disconnect(connection_, std::exchange(closed_handler_, 0));
    if (!g_dbus_connection_is_closed(connection_)) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    }
    g_object_unref(std::exchange(connection_, nullptr));
}

}  // namespace platform::dbus
