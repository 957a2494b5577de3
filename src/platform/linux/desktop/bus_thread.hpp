#pragma once
// The pieces of a reader that follows desktop services from a worker thread of its own: the
// thread with its own main loop, a connection that follows one service on a bus (its name, one
// of its signals, the connection's end), and timers on the thread's context. Everything but the
// thread's start and stop runs on the worker thread.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace platform::dbus {

class LoopThread {
  public:
    LoopThread();
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // Runs `begin`, then the loop until stop(), then `end`, on a new thread whose default
    // context is this one's. Neither may throw.
    void start(std::function<void()> begin, std::function<void()> end);
    bool started() const { return thread_.joinable(); }
    // Ends the loop (one not running yet too), cancels the calls in flight and waits for the
    // thread. Called once, before what the thread's functions use goes.
    void stop();

    GMainContext* context() const { return context_; }
    GCancellable* cancellable() const { return cancellable_; }

  private:
    GMainContext* context_;
    GCancellable* cancellable_;
    GMainLoop* loop_;
    std::thread thread_;
};

// A one-shot or repeating timer on a context; stopped when destroyed.
class Timer {
  public:
    Timer() = default;
    ~Timer() { stop(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // (Re)starts it: `callback` runs after `delay`, and again after each further delay while
    // it returns G_SOURCE_CONTINUE.
    void start(GMainContext* context, std::chrono::milliseconds delay, GSourceFunc callback,
               gpointer data);
    void stop();
    bool running() const;

  private:
    GSource* source_ = nullptr;
};

// A delay that doubles at each use, up to a minute, until reset: for retrying a bus or a
// service that did not answer.
class Backoff {
  public:
    explicit Backoff(std::chrono::milliseconds first) : first_(first), next_(first) {}
    std::chrono::milliseconds take();
    void reset() { next_ = first_; }

  private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds next_;
};

// Our own connection to a bus, following one service there from the worker thread's context.
class ServiceLink {
  public:
    struct Service {
        const char* name;
        const char* interface;  // of the signal
        const char* member;
        const char* path;  // none: any
        const char* arg0;  // none: any
    };
    struct Handlers {
        GDBusSignalCallback signal;
        GBusNameAppearedCallback appeared;
        GBusNameVanishedCallback vanished;
        // The connection ended (the bus went away): (GDBusConnection*, gboolean, GError*, data)
        void (*closed)(GDBusConnection*, gboolean, GError*, gpointer);
        gpointer data;
    };

    ServiceLink() = default;
    ~ServiceLink() { close(); }
    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    // Connects and follows `service`; false when the bus cannot be reached.
    bool open(const std::string& address, GCancellable* cancellable, const Service& service,
              const Handlers& handlers);
    // Lets go of the bus, closed synchronously: an asynchronous close would finish in the
    // worker's context, which is not run again once the reader stops.
    void close();
    GDBusConnection* connection() const { return connection_; }

  private:
    GDBusConnection* connection_ = nullptr;
    gulong closed_handler_ = 0;
    guint subscription_ = 0;
    guint name_watch_ = 0;
};

}  // namespace platform::dbus
