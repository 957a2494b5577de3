#pragma once
// A fixture for tests of the boot sequence and the engine switch: the application on the fake
// shell, a private resource directory for seed bundles, a
// loopback update server the update checks use, and the sample engine's archive. Every test
// starts and ends with no boot thread, no engine server and a fresh launcher status.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/fake_app.hpp"
#include "support/json.hpp"
#include "support/update_server.hpp"
#include "support/zip_builder.hpp"

namespace mirt::test {

class BootFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The sample engine as packed into the build's seed bundle.
    static ZipBytes engine_archive();
    // seed-bundle/{version,bundle.zip} in the resource directory.
    void seed(std::string_view version);
    void open_window();
    // One boot, and its background update check, to the end.
    void boot_and_wait();
    // One IPC call as the launcher page makes it.
    std::expected<support::Json, std::string> invoke(
        std::string_view command, const support::Json& args = support::Json::object());
    // The "launcher://status" payloads sent so far, as compact JSON.
    std::vector<std::string> published() const;
    // The bundle version the running engine reports, or "" when none answers.
    static std::string engine_version();

    FakeApp fx;
    TempDir resources;
    UpdateServer server;
    UseUpdateServer use_server{server, *fx.app.store};
};

}  // namespace mirt::test
