// A release made with mirt-publish as a publisher makes it (sign, publish) reaches a running
// Mirt through the loopback HTTPS update server serving the published layout: staged pending,
// switched to on the page's request, and still so after the release key was rotated with a new
// key list.

#include <gtest/gtest.h>

#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/trust.hpp"
#include "mirt/config.hpp"
#include "mirt/startup.hpp"
#include "support/boot_fixture.hpp"
#include "support/test_process.hpp"

namespace {

using mirt::test::write_text;
namespace bm = mirt::bundle_manager;

class OtaPublished : public mirt::test::BootFixture {
  protected:
    mirt::test::TempDir work;
    std::string previous = (server.root() / "channels/stable/manifest.json").string();

    // mirt-publish with `args`; its standard output. The test fails when it does not exit with 0.
    std::string publish_tool(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(MIRT_BIN_DIR) + "/mirt-publish");
        auto result = mirt::test::run_process(args);
        EXPECT_EQ(result.exit_code, 0) << args[1] << ": " << result.err;
        return result.out;
    }
    // A new key pair under `work`; its public half.
    std::string keygen(const std::string& name) {
        return publish_tool({"keygen", "--out", (work / name).string()}).substr(0, 64);
    }
    std::string key_file(const std::string& name) const {
        return (work / name / "publisher.key").string();
    }

    // Signs the sample engine as `version`, continuing the published statement, and lays it out
    // in the server's root as `publish` writes it.
    void release(const std::string& version, std::vector<std::string> signing) {
        auto archive = work / ("engine-" + version + ".zip");
        auto zip = engine_archive();
        write_text(archive, std::string(zip.begin(), zip.end()));
        std::vector<std::string> args = {
            "sign",
            "--key",
            MIRT_DEV_KEY_FILE,
            "--version",
            version,
            "--url",
            server.url("/archives/engine-" + version + ".zip"),
        };
        if (std::filesystem::exists(previous)) {
            args.insert(args.end(), {"--previous", previous});
        }
        args.insert(args.end(), signing.begin(), signing.end());
        args.push_back(archive.string());
        auto manifest = work / ("manifest-" + version + ".json");
        write_text(manifest, publish_tool(args));
        publish_tool({"publish", "--manifest", manifest.string(), "--out", server.root().string(),
                      archive.string()});
    }

    // The background check staged `version`; the switch the page asks for runs it.
    void update_to(const std::string& version) {
        mirt::startup::background_update_check(fx.app);
        ASSERT_EQ(bm::pending_update(), version) << bm::ota_status(*fx.app.store).dump();
        auto switched = mirt::startup::apply_pending_update(fx.app);
        ASSERT_TRUE(switched) << switched.error();
        EXPECT_EQ(engine_version(), version);
        EXPECT_EQ(bm::ota_status(*fx.app.store)["reason"], nullptr);
    }
};

TEST_F(OtaPublished, AReleaseSignedAndPublishedWithTheToolsReachesARunningMirtAlsoAfterARotation) {
    seed("1.4.0");
    open_window();
    boot_and_wait();
    ASSERT_EQ(engine_version(), "1.4.0");

    release("1.5.0", {});
    update_to("1.5.0");
    EXPECT_EQ(bm::trusted_keyring(), bm::builtin_keyring());

    // The release key is replaced: key list 2 keeps the publisher key as one of two roots and
    // names a new release key; both roots sign it, the new release key signs the statement.
    std::string root2 = keygen("root2"), release2 = keygen("release2");
    std::string draft = (work / "keyring-2.json").string();
    std::string lists = (work / "keyrings.json").string();
    publish_tool({"keyring", "init", "--root",
                  std::string(mirt::config::PUBLISHER_KEY) + "," + root2, "--root-threshold", "2",
                  "--release", release2, "--out", draft});
    for (const std::string& key : {std::string(MIRT_DEV_KEY_FILE), key_file("root2")}) {
        publish_tool({"keyring", "sign", "--key", key, "--draft", draft, "--keyrings", lists});
    }
    release("1.6.0", {"--release-key", key_file("release2"), "--keyrings", lists});
    update_to("1.6.0");
    auto trusted = bm::trusted_keyring();
    EXPECT_EQ(trusted.version, 2u);
    EXPECT_EQ(trusted.release.keys, std::vector<std::string>{release2});
    EXPECT_EQ(bm::load_trust_state().seen["stable"].seq, 2u);
}

}  // namespace
