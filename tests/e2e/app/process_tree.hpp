#pragma once
// The processes a test started, however deep: the test process becomes a subreaper, so
// grandchildren orphaned by a child's exit are re-parented to it and still found.

#include <sys/types.h>

#include <string>
#include <vector>

namespace mirt::e2e {

struct ProcessInfo {
    pid_t pid;
    std::string command;  // the first word of its command line
};

void become_subreaper();
// The living (non-zombie) descendants of `root`.
std::vector<ProcessInfo> descendants(pid_t root);
// A free TCP port on 127.0.0.1 at the time of the call.
int free_port();

}  // namespace mirt::e2e
