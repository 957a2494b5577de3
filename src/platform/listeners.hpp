#pragma once
// Who holds a listening TCP socket. The engine's port is a fixed loopback port that any local
// program may bind while the engine is down; health answers and activity records must only
// ever go to a listener that our own engine process (or a child of it) holds.

#include <cstdint>
#include <expected>
#include <string>

namespace platform {

class ListenerOwnership {
  public:
    virtual ~ListenerOwnership() = default;
    // True when something listens on 127.0.0.1:`port` (directly or on every IPv4 address) and
    // every such socket is open in process `root` or one of its descendants. An error when the
    // system cannot tell.
    virtual std::expected<bool, std::string> held_by_tree(int root, std::uint16_t port) = 0;
    // True when the server end of the loopback connection from 127.0.0.1:`client_port` to
    // 127.0.0.1:`port` is open in process `root` or one of its descendants, or, not yet
    // accepted, waits on a listener of theirs while no other socket listens there. The
    // connection cannot change hands after that, so what is sent on it reaches them alone.
    virtual std::expected<bool, std::string> connection_held_by_tree(int root, std::uint16_t port,
                                                                     std::uint16_t client_port) = 0;
};

// The system's answer. Linux: sockets from /proc/net/tcp, matched by inode against the
// descriptors of the process tree in /proc (the tree is kept between calls and walked again
// only when it does not hold the socket).
ListenerOwnership& system_listener_ownership();

}  // namespace platform
