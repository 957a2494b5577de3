#include "support/boot_fixture.hpp"

#include "mirt/engine_server.hpp"
#include "mirt/startup.hpp"
#include "mirt/startup/internal.hpp"
#include "mirt/windows.hpp"
#include "support/http.hpp"

namespace mirt::test {
namespace {

std::filesystem::path built_seed_archive() {
    return std::filesystem::path(MIRT_BIN_DIR) / "resources" / "seed-bundle" / "bundle.zip";
}

}  // namespace

void BootFixture::SetUp() {
    fx.shell.set_resource_dir(resources.path());
}

void BootFixture::TearDown() {
    startup::wait_for_boot_threads();
    fx.app.server->stop();
    // A probation timer of this test's launcher never fires in another test.
    startup::detail::reset_supervision(fx.app);
}

ZipBytes BootFixture::engine_archive() {
    std::string bytes = read_text(built_seed_archive());
    if (bytes.empty()) throw std::runtime_error("the build has no seed bundle");
    return ZipBytes(bytes.begin(), bytes.end());
}

void BootFixture::seed(std::string_view version) {
    write_text(resources / "seed-bundle" / "version", std::string(version) + "\n");
    std::filesystem::copy_file(built_seed_archive(), resources / "seed-bundle" / "bundle.zip",
                               std::filesystem::copy_options::overwrite_existing);
}

void BootFixture::open_window() {
    ASSERT_TRUE(windows::open_main_window(fx.app, "index.html"));
}

void BootFixture::boot_and_wait() {
    startup::spawn_boot(fx.app);
    startup::wait_for_boot_threads();
}

std::vector<std::string> BootFixture::published() const {
    std::vector<std::string> out;
    for (const auto& payload : fx.shell.payloads("launcher://status")) {
        out.push_back(support::dump_compact(payload));
    }
    return out;
}

std::string BootFixture::engine_version() {
    http::ClientOptions options;
    options.request_timeout = std::chrono::seconds(2);
    options.use_proxy = false;
    auto client = http::Client::create(options);
    if (!client) return "";
    auto response = client->get(engine_server::base_url() + "/api/health");
    if (!response || response->status != 200) return "";
    auto json = support::parse_json_strict(response->body);
    if (!json) return "";
    return json->value(support::Json::json_pointer("/data/bundleVersion"), std::string());
}

}  // namespace mirt::test
