#include "platform/linux/shell/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include "platform/system.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/private_dir.hpp"
#include "support/unique_fd.hpp"

namespace platform::gtk {

using mirt::support::last_os_error;
using mirt::support::UniqueFd;

namespace {

constexpr std::string_view ACTIVATE = "activate";
constexpr std::size_t MAX_MESSAGE = 64;

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(address.sun_path)) {
        return std::unexpected(fmt::format("socket path too long: {}", text));
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::optional<ucred> peer_of(int fd) {
    ucred cred{};
    socklen_t size = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
    return cred;
}

bool peer_is_us(int fd) {
    auto peer = peer_of(fd);
    return peer && peer->uid == getuid();
}

std::expected<UniqueFd, std::string> open_lock(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(fmt::format("open {}: {}", path.string(), last_os_error()));
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || info.st_uid != getuid()) {
        return std::unexpected(fmt::format("{} belongs to another user", path.string()));
    }
    return fd;
}

}  // namespace

std::filesystem::path instance_socket_path(std::string_view identifier) {
    const auto name = fmt::format("{}.sock", identifier);
    if (auto runtime = platform::session_runtime_dir()) return *runtime / name;
    // Never a shared folder such as /tmp, where another user could take the names first.
    return platform::private_runtime_dir(identifier).value_or("/nonexistent/run") / name;
}

struct SingleInstance::Impl {
    std::filesystem::path socket_path;
    UniqueFd lock;
    UniqueFd listener;
    guint watch = 0;
    std::function<void()> on_activate;
    std::set<guint> peers;

    // One accepted connection, read without blocking the loop.
    struct Peer {
        Impl* owner;
        UniqueFd fd;
        std::string received;
        guint source = 0;
    };

    std::expected<void, std::string> listen();
    static gboolean on_accept(gint fd, GIOCondition, gpointer self);
    static gboolean on_readable(gint fd, GIOCondition, gpointer peer);
    void handle(Peer& peer);
};

std::expected<void, std::string> SingleInstance::Impl::listen() {
    auto address = socket_address(socket_path);
    if (!address) return std::unexpected(address.error());
    // We hold the socket's lock, so whatever socket is there was left by an instance that is
    // gone.
    struct stat info {};
    if (lstat(socket_path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            return std::unexpected(
                fmt::format("{} exists and is not a socket", socket_path.string()));
        }
        ::unlink(socket_path.c_str());
    }
    listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return std::unexpected("socket: " + last_os_error());
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&*address), sizeof(*address)) != 0) {
        return std::unexpected(fmt::format("bind {}: {}", socket_path.string(), last_os_error()));
    }
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(listener.get(), 8) != 0) return std::unexpected("listen: " + last_os_error());
    watch = g_unix_fd_add(listener.get(), G_IO_IN, on_accept, this);
    return {};
}

gboolean SingleInstance::Impl::on_accept(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    UniqueFd client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client) return G_SOURCE_CONTINUE;
    if (!peer_is_us(client.get())) {
        mirt::log::get(mirt::log::LIB)->warn("refused an instance hand-over from another user");
        return G_SOURCE_CONTINUE;
    }
    int raw = client.get();
    auto* peer = new Peer{self, std::move(client), {}};
    peer->source = g_unix_fd_add_full(G_PRIORITY_DEFAULT, raw, G_IO_IN, on_readable, peer,
                                      [](gpointer p) { delete static_cast<Peer*>(p); });
    self->peers.insert(peer->source);
    return G_SOURCE_CONTINUE;
}

gboolean SingleInstance::Impl::on_readable(gint fd, GIOCondition, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    char buffer[MAX_MESSAGE];
    auto n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) {
        peer->received.append(buffer, static_cast<std::size_t>(n));
        bool complete = peer->received.find('\n') != std::string::npos;
        if (!complete && peer->received.size() <= MAX_MESSAGE) return G_SOURCE_CONTINUE;
    }
    peer->owner->peers.erase(peer->source);
    peer->owner->handle(*peer);
    return G_SOURCE_REMOVE;
}

void SingleInstance::Impl::handle(Peer& peer) {
    std::string_view message = peer.received;
    message = message.substr(0, message.find('\n'));
    if (message != ACTIVATE) {
        mirt::log::get(mirt::log::LIB)->warn("ignored an unknown instance message");
        return;
    }
    try {
        if (on_activate) on_activate();
    } catch (...) {
        mirt::log::get(mirt::log::LIB)->error("second-instance handler failed");
    }
    (void)::send(peer.fd.get(), "ok\n", 3, MSG_NOSIGNAL);
}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::listen(
    const std::filesystem::path& socket_path, std::function<void()> on_activate) {
    // Outside the runtime folder the socket lives in a folder of our own.
    if (!platform::session_runtime_dir()) {
        if (auto made = mirt::support::make_private_dir(socket_path.parent_path()); !made) {
            return std::unexpected(
                fmt::format("{}: {}", socket_path.parent_path().string(), made.error()));
        }
    }
    auto lock_path = socket_path;
    lock_path += ".lock";
    auto lock = open_lock(lock_path);
    if (!lock) return std::unexpected(lock.error());
    if (flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::unexpected(
                fmt::format("{} is taken by another instance", socket_path.string()));
        }
        return std::unexpected("flock: " + last_os_error());
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    instance->impl_ = std::make_unique<Impl>();
    instance->impl_->socket_path = socket_path;
    instance->impl_->lock = std::move(*lock);
    instance->impl_->on_activate = std::move(on_activate);
    if (auto listening = instance->impl_->listen(); !listening) {
        return std::unexpected(listening.error());
    }
    return instance;
}

std::expected<void, std::string> SingleInstance::hand_over(const std::filesystem::path& path,
                                                           int pid) {
    auto address = socket_address(path);
    if (!address) return std::unexpected(address.error());
    // The instance records where it listens only once it does; a moment's patience covers a
    // socket that is being replaced.
    for (int attempt = 0; attempt < 30; ++attempt) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return std::unexpected("socket: " + last_os_error());
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof(*address)) != 0) {
            if (errno != ECONNREFUSED && errno != ENOENT) {
                return std::unexpected(
                    fmt::format("connect {}: {}", path.string(), last_os_error()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        auto peer = peer_of(fd.get());
        if (!peer || peer->uid != getuid()) {
            return std::unexpected(fmt::format("{} is served by another user", path.string()));
        }
        if (peer->pid != pid) {
            return std::unexpected(fmt::format("{} is served by pid {}, not by the instance",
                                               path.string(), peer->pid));
        }
        std::string message = std::string(ACTIVATE) + "\n";
        if (::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(message.size())) {
            return std::unexpected("send activate: " + last_os_error());
        }
        ::shutdown(fd.get(), SHUT_WR);
        timeval timeout{2, 0};
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        char ack[8];
        (void)::recv(fd.get(), ack, sizeof(ack), 0);
        return {};
    }
    return std::unexpected(
        fmt::format("another instance holds the lock but does not answer on {}", path.string()));
}

SingleInstance::~SingleInstance() {
    if (!impl_) return;
    if (impl_->watch) g_source_remove(impl_->watch);
    for (guint peer : impl_->peers) g_source_remove(peer);
    if (impl_->listener) ::unlink(impl_->socket_path.c_str());
}

}  // namespace platform::gtk
