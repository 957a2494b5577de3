// Switching to a pending engine on the pages' request, with the real sample engine.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>

#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/probation.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/startup.hpp"
#include "support/boot_fixture.hpp"

namespace {

using mirt::support::Json;

// An engine whose server exits at once, as a broken release would.
mirt::test::ZipBytes broken_engine() {
    return mirt::test::make_engine_archive({{"server.js", "process.exit(3);\n"}});
}

class PendingUpdate : public mirt::test::BootFixture {
  protected:
    // The text the engine bridge gives for a server that exited with 3 and wrote nothing.
    std::string exited_with_3() const {
        return fmt::format(
            "Mirt server exited during startup (exit status: 3).\n\n(no server output; see {})",
            (fx.home.data_dir() / "logs" / "server.log").string());
    }
    void boot_on_seed(std::string_view version) {
        seed(version);
        open_window();
        boot_and_wait();
        ASSERT_EQ(mirt::startup::launcher_status(fx.app).phase, mirt::startup::Phase::ready);
    }
};

TEST_F(PendingUpdate, IsBusyWhileABootRuns) {
    seed("1.4.0");
    open_window();
    mirt::startup::spawn_boot(fx.app);
    EXPECT_EQ(mirt::startup::apply_pending_update(fx.app).error(),
              "Mirt is busy. Try again in a moment.");
    mirt::startup::wait_for_boot_threads();
    EXPECT_EQ(mirt::startup::launcher_status(fx.app).phase, mirt::startup::Phase::ready);
    EXPECT_EQ(engine_version(), "1.4.0");
}

TEST_F(PendingUpdate, SwitchesReloadsAndKeepsThePreviousOnProbationThenHasNothingMoreToDo) {
    server.publish("1.5.0", engine_archive());
    boot_on_seed("1.4.0");
    ASSERT_EQ(mirt::bundle_manager::pending_update(), "1.5.0");

    EXPECT_TRUE(mirt::startup::apply_pending_update(fx.app));
    EXPECT_EQ(engine_version(), "1.5.0");
    EXPECT_EQ(fx.shell.window("main")->reloads, 1u);
    auto bundles = fx.home.data_dir() / "bundles";
    EXPECT_TRUE(std::filesystem::exists(bundles / "v1.5.0" / "server.js"));
    // The bundle it replaced stays while the new one is on probation.
    EXPECT_TRUE(std::filesystem::exists(bundles / "v1.4.0" / "server.js"));
    auto status = mirt::bundle_manager::ota_status(*fx.app.store);
    EXPECT_EQ(status["activeVersion"], "1.5.0");
    EXPECT_EQ(status["pendingVersion"], nullptr);

    EXPECT_EQ(mirt::startup::apply_pending_update(fx.app).error(),
              "No update is ready to refresh.");
    EXPECT_FALSE(fx.app.launcher->BOOTING.load());
    EXPECT_EQ(engine_version(), "1.5.0");
}

TEST_F(PendingUpdate, RollsBackToTheRunningEngineWhenTheNewOneFails) {
    server.publish("1.5.0", broken_engine());
    boot_on_seed("1.4.0");
    ASSERT_EQ(mirt::bundle_manager::pending_update(), "1.5.0");

    EXPECT_EQ(mirt::startup::apply_pending_update(fx.app).error(),
              exited_with_3() + "\n\nMirt 1.4.0 is still running.");
    EXPECT_EQ(engine_version(), "1.4.0");
    // Rolled back and remembered as bad: it is not offered again.
    EXPECT_EQ(mirt::bundle_manager::pending_update(), std::nullopt);
    EXPECT_TRUE(mirt::bundle_manager::is_bad_version("1.5.0"));
    EXPECT_EQ(mirt::bundle_manager::ota_status(*fx.app.store)["activeVersion"], "1.4.0");
    EXPECT_EQ(fx.shell.window("main")->reloads, 0u);
    EXPECT_FALSE(fx.app.launcher->BOOTING.load());
}

TEST_F(PendingUpdate, WithoutAPreviousBundleReportsTheStartFailureAlone) {
    open_window();
    {
        auto archive = broken_engine();
        ASSERT_TRUE(mirt::bundle_manager::install_zip(fx.app.store->lock(), "1.5.0", archive, false,
                                                      mirt::ignore_progress));
    }
    EXPECT_EQ(mirt::startup::apply_pending_update(fx.app).error(), exited_with_3());
    EXPECT_EQ(engine_version(), "");
    EXPECT_FALSE(fx.app.launcher->BOOTING.load());
}

}  // namespace
