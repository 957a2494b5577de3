#include <gtest/gtest.h>

#include "mirt/startup.hpp"
#include "support/fake_app.hpp"
#include "support/log.hpp"

namespace {

using mirt::startup::Phase;
using mirt::startup::progress_view;
using mirt::support::dump_compact;
namespace progress = mirt::progress;

class LauncherStatus : public ::testing::Test {
  protected:
    mirt::test::FakeApp fx;
};

TEST_F(LauncherStatus, StartsAsCheckingWithSeqZeroAndEveryMember) {
    EXPECT_EQ(
        dump_compact(to_json(mirt::startup::launcher_status(fx.app))),
        R"({"seq":0,"phase":"checking","message":"","progress":null,"detail":null,"reason":null})");
    mirt::startup::LauncherStatus example{
        4, Phase::downloading, "Downloading Mirt engine… 12 / 80 MB", 0.15, {}, {}};
    EXPECT_EQ(
        dump_compact(to_json(example)),
        R"({"seq":4,"phase":"downloading","message":"Downloading Mirt engine… 12 / 80 MB","progress":0.15,"detail":null,"reason":null})");
    EXPECT_EQ(dump_compact(to_json(mirt::startup::UpdateReady{"1.5.0"})), R"({"version":"1.5.0"})");
}

TEST_F(LauncherStatus, PublishCountsRecordsAndSendsEachStatus) {
    mirt::startup::publish(fx.app, Phase::starting, "Starting Mirt…");
    mirt::startup::publish(fx.app, Phase::error, "Mirt couldn't start", std::nullopt, "boom",
                           "port_taken");
    auto sent = fx.shell.payloads("launcher://status");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(
        dump_compact(sent[0]),
        R"({"seq":1,"phase":"starting","message":"Starting Mirt…","progress":null,"detail":null,"reason":null})");
    EXPECT_EQ(
        dump_compact(sent[1]),
        R"({"seq":2,"phase":"error","message":"Mirt couldn't start","progress":null,"detail":"boom","reason":"port_taken"})");
    EXPECT_EQ(to_json(mirt::startup::launcher_status(fx.app)), sent[1]);

    // A page that cannot be told still finds the status by command.
    fx.shell.fail(platform::fake::ShellOp::emit, "no pages");
    mirt::startup::publish(fx.app, Phase::ready, "Opening Mirt…");
    EXPECT_EQ(mirt::startup::launcher_status(fx.app).seq, 3u);
    EXPECT_EQ(mirt::startup::launcher_status(fx.app).phase, Phase::ready);
}

TEST_F(LauncherStatus, ShowsBundleProgressAsPhaseMessageAndFraction) {
    constexpr std::uint64_t MIB = 1048576;
    struct Case {
        mirt::Progress progress;
        Phase phase;
        std::string message;
        std::optional<double> fraction;
    } cases[] = {
        {progress::Checking{}, Phase::checking, "Checking for updates…", {}},
        {progress::Downloading{83886080, 83886080}, Phase::downloading,
         "Downloading Mirt engine… 80 / 80 MB", 1.0},
        {progress::Downloading{12 * MIB, 80 * MIB}, Phase::downloading,
         "Downloading Mirt engine… 12 / 80 MB", 0.15},
        {progress::Downloading{5 * MIB, 0},
         Phase::downloading,
         "Downloading Mirt engine… 5 / 0 MB",
         {}},
        {progress::Downloading{90 * MIB, 80 * MIB}, Phase::downloading,
         "Downloading Mirt engine… 90 / 80 MB", 1.0},
        {progress::Downloading{MIB * 5 / 2, {}},
         Phase::downloading,
         "Downloading Mirt engine… 2 MB",
         {}},
        {progress::Preparing{"1.4.0"}, Phase::installing, "Preparing Mirt 1.4.0…", {}},
        {progress::Installing{}, Phase::installing, "Verifying and installing…", {}},
    };
    for (const auto& c : cases) {
        auto view = progress_view(c.progress);
        EXPECT_EQ(view.phase, c.phase) << c.message;
        EXPECT_EQ(view.message, c.message);
        EXPECT_EQ(view.progress, c.fraction) << c.message;
    }
}

TEST(Megabytes, RoundToTheNearestWithTiesToEven) {
    constexpr std::uint64_t MIB = 1048576;
    struct Case {
        std::uint64_t bytes;
        std::uint64_t mb;
    } cases[] = {
        {0, 0},           {MIB / 2, 0},
        {MIB / 2 + 1, 1}, {MIB * 3 / 2, 2},
        {MIB * 5 / 2, 2}, {MIB * 5 / 2 + 1, 3},
        {MIB * 7 / 2, 4}, {MIB - 1, 1},
        {80 * MIB, 80},   {UINT64_MAX, 17592186044416},
    };
    for (const auto& c : cases) EXPECT_EQ(mirt::startup::megabytes(c.bytes), c.mb) << c.bytes;
}

TEST_F(LauncherStatus, ResourceDirIsLoggedOrReportedMissing) {
    mirt::log::Capture logs;
    fx.shell.set_resource_dir("/opt/mirt/resources");
    EXPECT_EQ(mirt::startup::resource_dir(fx.app), "/opt/mirt/resources");
    fx.shell.fail(platform::fake::ShellOp::resource_dir, "no bundle");
    EXPECT_FALSE(mirt::startup::resource_dir(fx.app));
    EXPECT_EQ(logs.messages(spdlog::level::info, mirt::log::STARTUP),
              std::vector<std::string>{"resource dir: /opt/mirt/resources"});
    EXPECT_EQ(logs.messages(spdlog::level::warn, mirt::log::STARTUP),
              std::vector<std::string>{"resource dir unavailable: no bundle"});
}

}  // namespace
