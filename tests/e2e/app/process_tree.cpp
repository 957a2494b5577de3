#include "e2e/app/process_tree.hpp"

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace mirt::e2e {

void become_subreaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

std::vector<ProcessInfo> descendants(pid_t root) {
    std::map<pid_t, std::vector<ProcessInfo>> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid …": the command may hold spaces and parentheses.
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 >= line.size() || line[close + 2] == 'Z') {
            continue;
        }
        pid_t parent = std::atoi(line.c_str() + close + 4);
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string first;
        std::getline(cmdline, first, '\0');
        children[parent].push_back({std::atoi(name.c_str()), first});
    }
    std::vector<ProcessInfo> found;
    std::vector<pid_t> queue{root};
    while (!queue.empty()) {
        pid_t next = queue.back();
        queue.pop_back();
        for (const auto& child : children[next]) {
            found.push_back(child);
            queue.push_back(child.pid);
        }
    }
    return found;
}

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace mirt::e2e
