#pragma once
// The loopback HTTPS update server of the tests (tests/support/update-server.js), run for a
// benchmark: its own test CA, a free port, and stopped by its process id when dropped.

#include <filesystem>
#include <memory>
#include <string>

namespace bench {

class UpdateServer {
  public:
    // Serves `root`; TLS material is made (or reused) in `tls_dir`.
    UpdateServer(const std::filesystem::path& root, const std::filesystem::path& tls_dir);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // "https://127.0.0.1:PORT"
    const std::string& base_url() const { return base_url_; }
    std::filesystem::path ca_file() const { return tls_dir_ / "ca.pem"; }
    int pid() const;

  private:
    struct Process;
    std::filesystem::path tls_dir_;
    std::string base_url_;
    std::unique_ptr<Process> process_;
};

// A line that a child process writes to a pipe, read with a time limit. Returns the text
// (without the line feed), or an empty text when the limit passed or the pipe closed first.
std::string read_line(int fd, int timeout_ms);

}  // namespace bench
