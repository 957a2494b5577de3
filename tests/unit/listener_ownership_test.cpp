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

}  // namespace
