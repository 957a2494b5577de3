// Interoperability with a real web server: nginx serves the static layout `mirt-publish publish`
// writes, with the cache headers it prints, and the update check stages what it finds there on
// the stable and on another channel.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "mirt/bundle_manager/trust.hpp"
#include "mirt/config.hpp"
#include "support/http.hpp"
#include "support/ota_fixture.hpp"
#include "support/test_process.hpp"

namespace {

using namespace std::chrono_literals;
using mirt::test::read_text;
using mirt::test::run_process;
using mirt::test::TempDir;
using mirt::test::write_text;
namespace bm = mirt::bundle_manager;

constexpr const char* NGINX = "/usr/sbin/nginx";

// A port nothing listens on now (the kernel's pick for a socket closed at once).
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// nginx in the foreground, one process, everything under a private directory; stopped (by
// its process id) with the fixture.
class Nginx {
  public:
    Nginx(const std::filesystem::path& site, int port) : port_(port) {
        auto tls = mirt::test::UpdateServer::ca_file().parent_path();
        std::filesystem::create_directories(dir_ / "tmp");
        write_text(dir_ / "nginx.conf",
                   fmt::format(R"(daemon off;
master_process off;
worker_processes 1;
pid {0}/nginx.pid;
error_log {0}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log {0}/access.log;
  client_body_temp_path {0}/tmp;
  proxy_temp_path {0}/tmp;
  fastcgi_temp_path {0}/tmp;
  uwsgi_temp_path {0}/tmp;
  scgi_temp_path {0}/tmp;
  types {{ application/json json; application/zip zip; }}
  server {{
    listen 127.0.0.1:{1} ssl;
    ssl_certificate {2}/server.pem;
    ssl_certificate_key {2}/server.key;
    root {3};
    location /archives/ {{ add_header Cache-Control "public, max-age=31536000, immutable"; }}
    location ~ manifest\.json$ {{ add_header Cache-Control "public, max-age=60, must-revalidate"; }}
  }}
}}
)",
                               dir_.path().string(), port, tls.string(), site.string()));
        child_ = std::make_unique<mirt::test::Child>(std::vector<std::string>{
            NGINX, "-p", dir_.path().string(), "-c", (dir_ / "nginx.conf").string()});
        for (int i = 0; i < 500 && !accepts(port); ++i) std::this_thread::sleep_for(10ms);
        if (!accepts(port)) {
            throw std::runtime_error("nginx did not come up: " + read_text(dir_ / "error.log"));
        }
    }
    ~Nginx() { child_->stop(); }
    std::string access_log() const { return read_text(dir_ / "access.log"); }

  private:
    TempDir dir_;
    int port_;
    std::unique_ptr<mirt::test::Child> child_;
};

class OtaNginx : public mirt::test::OtaFixture {
  protected:
    TempDir work;
    int port = free_port();
    std::string host = "127.0.0.1:" + std::to_string(port);

    OtaNginx() { store.settings.lock()->update_host = host; }

    // Signs and lays out `version` for `channel` with the tools, as a publisher does.
    void publish_release(const std::string& version, const std::string& channel) {
        auto zip = mirt::test::make_engine_archive({{"server.js", "// engine " + version + "\n"}});
        auto archive = work / ("engine-" + version + ".zip");
        write_text(archive, std::string(zip.begin(), zip.end()));
        std::string tool = std::string(MIRT_BIN_DIR) + "/mirt-publish";
        auto signed_ = run_process({tool, "sign", "--key", MIRT_DEV_KEY_FILE, "--version", version,
                                    "--channel", channel, "--url",
                                    "https://" + host + "/archives/engine-" + version + ".zip",
                                    archive.string()});
        ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
        write_text(work / "manifest.json", signed_.out);
        auto laid = run_process({tool, "publish", "--manifest", (work / "manifest.json").string(),
                                 "--out", (work / "site").string(), archive.string()});
        ASSERT_EQ(laid.exit_code, 0) << laid.err;
    }
    std::expected<void, std::string> check() {
        return bm::prepare_update(store, mirt::config::APP_VERSION, std::nullopt,
                                  [](const auto&) {});
    }
    // The response headers of one request, through curl.
    std::string headers(const std::string& path) {
        auto result =
            run_process({"curl", "-sS", "-D", "-", "-o", "/dev/null", "--cacert",
                         mirt::test::UpdateServer::ca_file().string(), "https://" + host + path});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return result.out;
    }
};

TEST_F(OtaNginx, PublishedLayoutServedByNginxUpdatesTheStableAndTheBetaChannel) {
    if (!std::filesystem::exists(NGINX)) GTEST_SKIP() << "nginx is not installed";
    install("1.0.0", true);
    publish_release("1.1.0", "stable");
    Nginx nginx(work / "site", port);

    ASSERT_TRUE(check());
    EXPECT_EQ(pending_version(), "1.1.0");
    EXPECT_NE(headers("/manifest.json").find("Cache-Control: public, max-age=60, must-revalidate"),
              std::string::npos);
    EXPECT_NE(headers("/archives/engine-1.1.0.zip")
                  .find("Cache-Control: public, max-age=31536000, immutable"),
              std::string::npos);

    ASSERT_TRUE(bm::set_update_channel(store, "beta"));
    publish_release("1.2.0-rc.1", "beta");
    ASSERT_TRUE(check());
    EXPECT_EQ(pending_version(), "1.2.0-rc.1");
    auto log = nginx.access_log();
    EXPECT_NE(log.find("GET /channels/beta/manifest.json"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /archives/engine-1.2.0-rc.1.zip"), std::string::npos) << log;
}

}  // namespace
