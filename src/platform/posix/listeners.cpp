#include "platform/listeners.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <cstdio>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

#if defined(__linux__)

constexpr std::string_view TCP_LISTEN = "0A";
// /proc/net/tcp prints the address in network byte order read as a host-order word.
constexpr std::string_view LOOPBACK_HEX = "0100007F";
constexpr std::string_view ANY_HEX = "00000000";

// Inodes of the IPv4 sockets listening on `port` that take connections to 127.0.0.1.
std::expected<std::set<std::string>, std::string> listening_inodes(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    if (!table) return std::unexpected("cannot read /proc/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    std::set<std::string> inodes;
    char port_hex[5];
    std::snprintf(port_hex, sizeof port_hex, "%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (!fields || state != TCP_LISTEN) continue;
        auto colon = local.find(':');
        if (colon == std::string::npos || local.substr(colon + 1) != port_hex) continue;
        auto address = std::string_view(local).substr(0, colon);
        if (address == LOOPBACK_HEX || address == ANY_HEX) inodes.insert(inode);
    }
    return inodes;
}

std::optional<int> parent_of(const fs::path& stat_file) {
    std::ifstream in(stat_file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid …": the command may hold blanks and parentheses.
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    int ppid = 0;
    if (!(rest >> state >> ppid)) return std::nullopt;
    return ppid;
}

// `root` and every process whose chain of parents reaches it.
std::vector<int> process_tree(int root) {
    std::map<int, std::vector<int>> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        int pid = 0;
        auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (err != std::errc() || end != name.data() + name.size()) continue;
        if (auto ppid = parent_of(entry.path() / "stat")) children[*ppid].push_back(pid);
    }
    std::vector<int> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto it = children.find(tree[i]);
        if (it != children.end()) tree.insert(tree.end(), it->second.begin(), it->second.end());
    }
    return tree;
}

std::set<std::string> socket_inodes_of(int pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        auto target = fs::read_symlink(fd.path(), link_ec).string();
        // "socket:[12345]"
        if (!link_ec && target.starts_with("socket:[") && target.ends_with(']')) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

class ProcfsOwnership final : public ListenerOwnership {
  public:
    std::expected<bool, std::string> held_by_tree(int root, std::uint16_t port) override {
        auto listening = listening_inodes(port);
        if (!listening) return std::unexpected(listening.error());
        if (listening->empty() || root <= 0) return false;
        std::set<std::string> ours;
        for (int pid : process_tree(root)) ours.merge(socket_inodes_of(pid));
        return std::all_of(listening->begin(), listening->end(),
                           [&](const std::string& inode) { return ours.contains(inode); });
    }
};

#else

class ProcfsOwnership final : public ListenerOwnership {
  public:
    std::expected<bool, std::string> held_by_tree(int, std::uint16_t) override {
        return std::unexpected("listener ownership is not known on this system");
    }
};

#endif

}  // namespace

ListenerOwnership& system_listener_ownership() {
    static ProcfsOwnership instance;
    return instance;
}

}  // namespace platform
