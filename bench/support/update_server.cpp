#include "support/update_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support/child_process.hpp"
#include "support/measure.hpp"

namespace bench {

struct UpdateServer::Process {
    mirt::support::ChildProcess child;
    int stdin_write = -1;
    ~Process() {
        if (stdin_write >= 0) ::close(stdin_write);
        child.signal(SIGTERM);
        for (int i = 0; i < 100 && child.try_wait().value_or(std::nullopt) == std::nullopt; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The child's destructor kills and reaps it if it is still there.
    }
};

std::string read_line(int fd, int timeout_ms) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return {};
        if (c == '\n') return line;
        line.push_back(c);
    }
}

UpdateServer::UpdateServer(const std::filesystem::path& root, const std::filesystem::path& tls_dir)
    : tls_dir_(tls_dir) {
    std::string source = MIRT_SOURCE_DIR;
    run_timed({"bash", source + "/tests/support/make-test-ca.sh", tls_dir.string()});

    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) fail("pipe failed");
    mirt::support::SpawnOptions options;
    options.program = "node";
    options.args = {source + "/tests/support/update-server.js",
                    "--root",
                    root.string(),
                    "--cert",
                    (tls_dir / "server.pem").string(),
                    "--key",
                    (tls_dir / "server.key").string(),
                    "--port",
                    "0",
                    "--exit-on-stdin-close"};
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    auto child = mirt::support::ChildProcess::spawn(options);
    ::close(in[0]);
    ::close(out[1]);
    if (!child) fail("cannot start the update server");
    process_.reset(new Process{std::move(*child), in[1]});

    std::string line = read_line(out[0], 15000);
    ::close(out[0]);
    const std::string prefix = "listening on ";
    if (!line.starts_with(prefix)) fail("the update server did not start: " + line);
    base_url_ = line.substr(prefix.size());
}

UpdateServer::~UpdateServer() = default;

int UpdateServer::pid() const {
    return process_->child.pid();
}

}  // namespace bench
