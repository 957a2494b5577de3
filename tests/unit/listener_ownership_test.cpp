// Who holds a listening socket, as the system tells it: matched through the process tree.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "platform/listeners.hpp"
#include "support/child_process.hpp"
#include "support/unique_fd.hpp"

namespace {

using mirt::support::UniqueFd;

// A socket listening on `address` at a port the system picks.
std::pair<UniqueFd, std::uint16_t> listen_on(const char* address) {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    EXPECT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(sock.get(), 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return {std::move(sock), ntohs(addr.sin_port)};
}

// A connection to 127.0.0.1:`port`, and its local port.
std::pair<UniqueFd, std::uint16_t> connect_to(std::uint16_t port) {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    EXPECT_EQ(::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return {std::move(sock), ntohs(addr.sin_port)};
}

mirt::support::ChildProcess sleeper(int stdin_fd = -1) {
    return mirt::support::ChildProcess::spawn(
               {.program = "sleep", .args = {"30"}, .stdin_fd = stdin_fd})
        .value();
}

TEST(ListenerOwnership, OnlyTheTreeThatHoldsTheSocketOwnsIt) {
    auto& system = platform::system_listener_ownership();
    auto [sock, port] = listen_on("127.0.0.1");
    EXPECT_EQ(system.held_by_tree(::getpid(), port), true);

    auto stranger = sleeper();
    EXPECT_EQ(system.held_by_tree(stranger.pid(), port), false);
    // A child that inherited the socket holds it as well.
    auto heir = sleeper(sock.get());
    EXPECT_EQ(system.held_by_tree(heir.pid(), port), true);

    // Closed here, the socket lives on in the child, which is part of this process's tree.
    sock.reset();
    EXPECT_EQ(system.held_by_tree(heir.pid(), port), true);
    EXPECT_EQ(system.held_by_tree(::getpid(), port), true);
    EXPECT_EQ(system.held_by_tree(stranger.pid(), port), false);
    heir.signal(SIGKILL);
    (void)heir.wait();
    EXPECT_EQ(system.held_by_tree(::getpid(), port), false) << "nothing listens any more";
    stranger.signal(SIGKILL);
}

TEST(ListenerOwnership, AListenerOnAllAddressesCountsOneOnAnotherDoesNot) {
    auto& system = platform::system_listener_ownership();
    auto [any, any_port] = listen_on("0.0.0.0");
    EXPECT_EQ(system.held_by_tree(::getpid(), any_port), true);
    auto [other, other_port] = listen_on("127.0.0.2");
    EXPECT_EQ(system.held_by_tree(::getpid(), other_port), false);
}

// The server end of a loopback connection: while it waits it is the listener's, once accepted
// it is whoever holds the accepted socket, also after it has changed hands.
TEST(ListenerOwnership, AConnectionIsHeldByWhoHoldsItsServerEnd) {
    auto& system = platform::system_listener_ownership();
    auto [listener, port] = listen_on("127.0.0.1");
    auto [client, client_port] = connect_to(port);
    auto stranger = sleeper();
    EXPECT_EQ(system.connection_held_by_tree(::getpid(), port, client_port), true);
    EXPECT_EQ(system.connection_held_by_tree(stranger.pid(), port, client_port), false);
    EXPECT_EQ(system.connection_held_by_tree(::getpid(), port, 1), false) << "no such connection";

    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(system.connection_held_by_tree(::getpid(), port, client_port), true);
    // Handed to a new child: found by walking the tree again.
    auto heir = sleeper(accepted.get());
    accepted.reset();
    listener.reset();
    EXPECT_EQ(system.connection_held_by_tree(::getpid(), port, client_port), true);
    EXPECT_EQ(system.connection_held_by_tree(heir.pid(), port, client_port), true);
    EXPECT_EQ(system.connection_held_by_tree(stranger.pid(), port, client_port), false);
    heir.signal(SIGKILL);
    (void)heir.wait();
    stranger.signal(SIGKILL);
    (void)stranger.wait();
}

}  // namespace
