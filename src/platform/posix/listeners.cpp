#include "platform/listeners.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

#if defined(__linux__)

constexpr std::string_view TCP_ESTABLISHED = "01";
constexpr std::string_view TCP_LISTEN = "0A";
// /proc/net/tcp prints the address in network byte order read as a host-order word.
constexpr std::string_view LOOPBACK_HEX = "0100007F";
constexpr std::string_view ANY_HEX = "00000000";

struct TcpRow {
    std::string local;  // "0100007F:B8EC"
    std::string remote;
    std::string state;
    std::string inode;  // "0" for a connection no process has accepted yet
};

// The IPv4 TCP sockets in one pass. The kernel lists every listener before any connection.
std::expected<std::vector<TcpRow>, std::string> tcp_table() {
    std::ifstream table("/proc/net/tcp");
    if (!table) return std::unexpected("cannot read /proc/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    std::vector<TcpRow> rows;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, queues, timer, retransmits, uid, timeout;
        TcpRow row;
        fields >> slot >> row.local >> row.remote >> row.state >> queues >> timer >> retransmits >>
            uid >> timeout >> row.inode;
        if (fields) rows.push_back(std::move(row));
    }
    return rows;
}

std::string port_hex(std::uint16_t port) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", port);
    return hex;
}

// Inodes of the sockets listening on `port` that take connections to 127.0.0.1.
std::set<std::string> listening_inodes(const std::vector<TcpRow>& rows, std::uint16_t port) {
    std::set<std::string> inodes;
    const std::string suffix = ":" + port_hex(port);
    for (const auto& row : rows) {
        if (row.state != TCP_LISTEN || !row.local.ends_with(suffix)) continue;
        auto address = std::string_view(row.local).substr(0, row.local.size() - suffix.size());
        if (address == LOOPBACK_HEX || address == ANY_HEX) inodes.insert(row.inode);
    }
    return inodes;
}

// The server end of the loopback connection from `client_port` to `port`, when it stands.
const TcpRow* server_end(const std::vector<TcpRow>& rows, std::uint16_t port,
                         std::uint16_t client_port) {
    const std::string local = std::string(LOOPBACK_HEX) + ":" + port_hex(port);
    const std::string remote = std::string(LOOPBACK_HEX) + ":" + port_hex(client_port);
    for (const auto& row : rows) {
        if (row.state == TCP_ESTABLISHED && row.local == local && row.remote == remote) return &row;
    }
    return nullptr;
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
        auto rows = tcp_table();
        if (!rows) return std::unexpected(rows.error());
        return tree_holds(root, listening_inodes(*rows, port));
    }

    std::expected<bool, std::string> connection_held_by_tree(int root, std::uint16_t port,
                                                             std::uint16_t client_port) override {
        auto rows = tcp_table();
        if (!rows) return std::unexpected(rows.error());
        const TcpRow* end = server_end(*rows, port, client_port);
        if (!end) return false;
        // Accepted: the socket itself. Not yet: it waits on a listener that stood before the
        // connection was read (listeners come first in the table) and still stands (a closed
        // listener resets what waits on it), so on one of those, which must all be theirs.
        if (end->inode != "0") return tree_holds(root, {end->inode});
        return tree_holds(root, listening_inodes(*rows, port));
    }

  private:
    // Every inode is open in `root` or a descendant. The tree is walked again only when the
    // one kept from the last call does not hold them all: a walk reads every process's status.
    bool tree_holds(int root, const std::set<std::string>& inodes) {
        if (inodes.empty() || root <= 0) return false;
        std::lock_guard lock(mutex_);
        if (root == tree_root_ && holds(tree_, inodes)) return true;
        tree_root_ = root;
        tree_ = process_tree(root);
        return holds(tree_, inodes);
    }

    static bool holds(const std::vector<int>& tree, const std::set<std::string>& inodes) {
        std::set<std::string> ours;
        for (int pid : tree) ours.merge(socket_inodes_of(pid));
        return std::all_of(inodes.begin(), inodes.end(),
                           [&](const std::string& inode) { return ours.contains(inode); });
    }

    std::mutex mutex_;
    int tree_root_ = 0;
    std::vector<int> tree_;
};

#else

class ProcfsOwnership final : public ListenerOwnership {
  public:
    std::expected<bool, std::string> held_by_tree(int, std::uint16_t) override {
        return std::unexpected("listener ownership is not known on this system");
    }
    std::expected<bool, std::string> connection_held_by_tree(int, std::uint16_t,
                                                             std::uint16_t) override {
        return std::unexpected("connection ownership is not known on this system");
    }
};

#endif

}  // namespace

ListenerOwnership& system_listener_ownership() {
    static ProcfsOwnership instance;
    return instance;
}

}  // namespace platform
