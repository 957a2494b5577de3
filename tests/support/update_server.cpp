#include "support/update_server.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "mirt/config.hpp"
#include "mirt/crypto.hpp"
#include "support/http.hpp"
#include "support/signer.hpp"

namespace mirt::test {
namespace {

using namespace std::chrono_literals;

std::filesystem::path make_ca() {
    static TempDir dir;
    auto result = run_process(
        {"bash", std::string(MIRT_SOURCE_DIR) + "/tests/support/make-test-ca.sh", dir.path()});
    if (result.exit_code != 0) throw std::runtime_error("make-test-ca.sh failed: " + result.err);
    return dir / "ca.pem";
}

}  // namespace

const std::filesystem::path& UpdateServer::ca_file() {
    static const std::filesystem::path file = make_ca();
    return file;
}

UpdateServer::UpdateServer() {
    auto tls = ca_file().parent_path();
    child_ = std::make_unique<Child>(std::vector<std::string>{
        std::string(MIRT_BIN_DIR) + "/node",
        std::string(MIRT_SOURCE_DIR) + "/tests/support/update-server.js", "--root", root().string(),
        "--cert", (tls / "server.pem").string(), "--key", (tls / "server.key").string(), "--port",
        "0", "--exit-on-stdin-close"});
    std::string line = child_->read_line(15s);
    const std::string prefix = "listening on https://";
    if (!line.starts_with(prefix)) throw std::runtime_error("update server said: " + line);
    host_ = line.substr(prefix.size());
}

UpdateServer::~UpdateServer() {
    stop();
}

void UpdateServer::stop() {
    if (child_) child_->stop();
}

std::string UpdateServer::url(std::string_view path) const {
    return fmt::format("https://{}{}", host_, path);
}

support::Json UpdateServer::call(const std::string& method, const std::string& path,
                                 const std::string& body) {
    http::ClientOptions options;
    options.use_proxy = false;
    options.extra_ca_file = ca_file();
    options.request_timeout = 10s;
    auto client = http::Client::create(options).value();
    auto response = method == "POST"     ? client.post(url(path), body, "application/json")
                    : method == "DELETE" ? client.del(url(path))
                                         : client.get(url(path));
    if (!response) throw std::runtime_error(method + " " + path + ": " + response.error().text);
    if (response->status != 200) {
        throw std::runtime_error(method + " " + path + ": " + response->body);
    }
    return support::parse_json_strict(response->body).value();
}

void UpdateServer::set_fault(const support::Json& rule) {
    call("POST", "/__control", rule.dump());
}
void UpdateServer::clear_faults() {
    call("DELETE", "/__control");
}
void UpdateServer::clear_requests() {
    call("DELETE", "/__requests");
}

std::vector<std::string> UpdateServer::requests() {
    return call("GET", "/__requests").get<std::vector<std::string>>();
}

support::Json UpdateServer::publish(std::string_view version, std::span<const std::uint8_t> archive,
                                    const Publish& options) {
    std::string name = fmt::format("bundle-{}.zip", version);
    write_text(root() / name, std::string(archive.begin(), archive.end()));
    support::Json manifest = support::Json::object();
    manifest["version"] = version;
    if (options.min_app_version) manifest["minAppVersion"] = *options.min_app_version;
    manifest["url"] = url("/" + name);
    manifest["sha256"] = crypto::sha256_hex(archive);
    manifest["signature"] = Signer::dev_publisher().sign_hex(archive);
    if (options.with_size) manifest["size"] = archive.size();
    write_manifest(manifest);
    return manifest;
}

void UpdateServer::write_manifest(const support::Json& manifest) {
    write_manifest_text(manifest.dump(2));
}

void UpdateServer::write_manifest_text(const std::string& text) {
    write_text(root() / "manifest.json", text);
}

UseUpdateServer::UseUpdateServer(const UpdateServer& server, bundle_manager::Store& store)
    : no_proxy_("NO_PROXY", "*") {
    store.settings.lock()->update_host = server.host();
    http::set_default_extra_ca_file(UpdateServer::ca_file());
}

UseUpdateServer::~UseUpdateServer() {
    std::optional<std::filesystem::path> build_ca;
    if (*config::UPDATE_CA_FILE) build_ca = config::UPDATE_CA_FILE;
    http::set_default_extra_ca_file(build_ca);
}

}  // namespace mirt::test
