#pragma once
// The loopback HTTPS update server (update-server.js) for tests: a private root directory,
// fault injection, the request log, and publishing signed archives with the development
// publisher key. The test CA is made once per test run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/bundle_manager/store.hpp"
#include "support/json.hpp"
#include "support/test_env.hpp"
#include "support/test_process.hpp"

namespace mirt::test {

class UpdateServer {
  public:
    // Starts the server on a free port; throws when it does not come up.
    UpdateServer();
    ~UpdateServer();

    // The CA certificate that signed the server's certificate.
    static const std::filesystem::path& ca_file();

    const std::filesystem::path& root() const { return root_.path(); }
    // "127.0.0.1:PORT"
    const std::string& host() const { return host_; }
    // "https://127.0.0.1:PORT" + path
    std::string url(std::string_view path) const;
    pid_t pid() const { return child_->pid(); }

    // POSTs one fault rule to /__control (members as update-server.js documents them).
    void set_fault(const support::Json& rule);
    void clear_faults();
    // Raw paths requested so far, control paths excluded.
    std::vector<std::string> requests();
    void clear_requests();

    struct Publish {
        std::optional<std::string> min_app_version;
        bool with_size = true;
    };
    // Writes `archive` under the root and a manifest.json that names it, signed with the
    // development publisher key. Returns the manifest.
    support::Json publish(std::string_view version, std::span<const std::uint8_t> archive,
                          const Publish& options);
    support::Json publish(std::string_view version, std::span<const std::uint8_t> archive) {
        return publish(version, archive, Publish{});
    }
    void write_manifest(const support::Json& manifest);
    void write_manifest_text(const std::string& text);

    void stop();

  private:
    support::Json call(const std::string& method, const std::string& path,
                       const std::string& body = "");

    TempDir root_;
    std::unique_ptr<Child> child_;
    std::string host_;
};

// Points `store`'s update checks at `server`, and the HTTP clients' extra CA for its lifetime.
class UseUpdateServer {
  public:
    UseUpdateServer(const UpdateServer& server, bundle_manager::Store& store);
    ~UseUpdateServer();
    UseUpdateServer(const UseUpdateServer&) = delete;
    UseUpdateServer& operator=(const UseUpdateServer&) = delete;

  private:
    ScopedEnv no_proxy_;
};

}  // namespace mirt::test
