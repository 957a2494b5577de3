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
};

// The system's answer. Linux: listening sockets from /proc/net/tcp, matched by inode against
// the descriptors of the process tree in /proc.
ListenerOwnership& system_listener_ownership();

}  // namespace platform
