#include "drills/kill_drill.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mirt::drill {
namespace {

void sleep_precisely(std::chrono::microseconds delay) {
    auto until = std::chrono::steady_clock::now() + delay;
    if (delay > std::chrono::microseconds(500)) {
        std::this_thread::sleep_for(delay - std::chrono::microseconds(200));
    }
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Forks a child that writes one byte when `op` begins, then runs it and exits at once. Returns
// its pid once that byte arrived.
pid_t start_child(const std::function<void()>& op) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        char go = 1;
        if (write(fds[1], &go, 1) != 1) _exit(2);
        op();
        _exit(0);  // no destructors or exit handlers of the parent's objects in the child
    }
    close(fds[1]);
    char go = 0;
    ssize_t got = read(fds[0], &go, 1);
    close(fds[0]);
    if (got != 1) throw std::runtime_error("the drill child did not start");
    return pid;
}

int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

}  // namespace

Files engine_files(const std::string& version) {
    Files files;
    files["server.js"] = "// engine " + version + "\n" + std::string(30000, 's');
    for (int i = 0; i < 320; ++i) {
        std::string dir = "public/part" + std::to_string(i / 40) + "/sub" + std::to_string(i % 3);
        files[dir + "/f" + std::to_string(i) + ".js"] =
            version + ":" + std::to_string(i) + ":" +
            std::string(2000 + 53 * static_cast<std::size_t>(i), static_cast<char>('a' + i % 26));
    }
    return files;
}

bool kill_during(const std::function<void()>& op, std::chrono::microseconds delay) {
    pid_t pid = start_child(op);
    sleep_precisely(delay);
    kill(pid, SIGKILL);
    int status = reap(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the drill child failed on its own");
    }
    return WIFSIGNALED(status);
}

std::chrono::microseconds duration_in_child(const std::function<void()>& op) {
    auto start = std::chrono::steady_clock::now();
    reap(start_child(op));
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

Files tree_of(const std::filesystem::path& dir, bool* foreign) {
    Files files;
    if (foreign) *foreign = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        auto type = entry.symlink_status().type();
        if (type == std::filesystem::file_type::directory) continue;
        if (type != std::filesystem::file_type::regular) {
            if (foreign) *foreign = true;
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        files[entry.path().lexically_relative(dir).string()] = content.str();
    }
    return files;
}

std::mt19937_64 drill_random() {
    std::uint64_t seed = std::random_device{}();
    if (const char* text = std::getenv("MIRT_DRILL_SEED")) seed = std::strtoull(text, nullptr, 10);
    std::printf("drill seed: %llu (MIRT_DRILL_SEED replays it)\n",
                static_cast<unsigned long long>(seed));
    return std::mt19937_64(seed);
}

}  // namespace mirt::drill
