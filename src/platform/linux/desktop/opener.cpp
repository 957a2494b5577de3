#include "platform/linux/desktop/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "platform/system.hpp"

extern char** environ;

namespace platform::x11 {

bool run_opener(std::string_view address) {
    // An argument cannot carry a NUL byte; cutting the address there would open another one.
    if (address.find('\0') != std::string_view::npos) return false;
    std::string program(opener_command());
    std::string argument(address);
    char* argv[] = {program.data(), argument.data(), nullptr};
    // The opener (and the browser it may start) gets none of our descriptors.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform::x11
