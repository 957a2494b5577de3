#include "support/processes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/test_env.hpp"

namespace mirt::test {

StderrCapture::StderrCapture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirt-stderr-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    file_ = pattern;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

StderrCapture::~StderrCapture() {
    restore();
    std::error_code ec;
    std::filesystem::remove(file_, ec);
}

void StderrCapture::restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
}

std::string StderrCapture::text() {
    restore();
    return read_text(file_);
}

namespace {

// The state letter of /proc/PID/stat, or 0 when the process is not listed.
char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= line.size()) return 0;
    return line[close_paren + 2];
}

}  // namespace

bool process_running(pid_t pid) {
    char state = process_state(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

bool process_listed(pid_t pid) {
    return process_state(pid) != 0;
}

void write_script(const std::filesystem::path& path, const std::string& content) {
    write_text(path, content);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

pid_t read_pid(const std::filesystem::path& path) {
    std::ifstream in(path);
    long value = -1;
    if (!(in >> value)) return -1;
    return static_cast<pid_t>(value);
}

}  // namespace mirt::test
