// The records of a switch: versions rolled back as bad, and the version on probation with the
// bundle to go back to; and the reason codes that go with failure texts.

#include "mirt/bundle_manager/probation.hpp"

#include <gtest/gtest.h>

#include "mirt/engine_server.hpp"
#include "mirt/reasons.hpp"
#include "support/test_env.hpp"

namespace {

namespace bm = mirt::bundle_manager;
using mirt::test::read_text;
using mirt::test::write_text;

struct ProbationRecords : ::testing::Test {
    mirt::test::IsolatedHome home;
    bm::Store store;
    std::filesystem::path file(std::string_view name) const { return home.data_dir() / name; }
};

TEST_F(ProbationRecords, BadVersionsAreKeptOnceEachInOrderAsJson) {
    EXPECT_TRUE(bm::bad_versions().empty());
    EXPECT_FALSE(bm::is_bad_version("1.5.0"));
    ASSERT_TRUE(bm::mark_bad_version(store, "1.5.0", "engine_exited"));
    ASSERT_TRUE(bm::mark_bad_version(store, "1.6.0", "health_timeout"));
    ASSERT_TRUE(bm::mark_bad_version(store, "1.5.0", "port_taken"));
    EXPECT_EQ(bm::bad_versions(), (std::vector<bm::BadVersion>{{"1.5.0", "engine_exited"},
                                                               {"1.6.0", "health_timeout"}}));
    EXPECT_TRUE(bm::is_bad_version("1.6.0"));
    EXPECT_FALSE(bm::is_bad_version("1.6"));
    EXPECT_EQ(read_text(file("bad-versions.json")),
              "[\n  {\n    \"version\": \"1.5.0\",\n    \"reason\": \"engine_exited\"\n  },\n"
              "  {\n    \"version\": \"1.6.0\",\n    \"reason\": \"health_timeout\"\n  }\n]\n");
}

TEST_F(ProbationRecords, AnUnreadableBadVersionsFileCountsAsEmptyAndIsReplacedWhole) {
    write_text(file("bad-versions.json"), "[{\"version\": ");
    EXPECT_TRUE(bm::bad_versions().empty());
    ASSERT_TRUE(bm::mark_bad_version(store, "2.0.0", "engine_exited"));
    EXPECT_EQ(bm::bad_versions(), (std::vector<bm::BadVersion>{{"2.0.0", "engine_exited"}}));
}

TEST_F(ProbationRecords, TheProbationNamesTheVersionAndAPreviousBundleThatStillExists) {
    EXPECT_EQ(bm::probation(), std::nullopt);
    auto previous_dir = home.data_dir() / "bundles" / "v1.4.0";
    write_text(previous_dir / "server.js", "// old\n");
    mirt::Bundle previous{"1.4.0", previous_dir};
    ASSERT_TRUE(bm::begin_probation("1.5.0", previous));
    EXPECT_EQ(bm::probation(), (bm::Probation{"1.5.0", previous}));

    // Without its server.js the previous bundle is nothing to go back to.
    std::filesystem::remove(previous_dir / "server.js");
    EXPECT_EQ(bm::probation(), std::nullopt);
    write_text(previous_dir / "server.js", "// old\n");
    bm::end_probation();
    EXPECT_EQ(bm::probation(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file("probation.json")));
    bm::end_probation();  // nothing to remove: still fine
}

TEST(Reasons, EngineStartFaultsCarryTheirCodes) {
    using mirt::engine_server::StartError;
    using mirt::engine_server::StartFault;
    struct Case {
        StartFault fault;
        std::string_view reason;
    } cases[] = {
        {StartFault::exited, "engine_exited"},
        {StartFault::health_timeout, "health_timeout"},
        {StartFault::port_taken, "port_taken"},
        {StartFault::port_busy, "port_busy"},
        {StartFault::spawn_failed, "runtime_missing"},
        {StartFault::setup_failed, "start_failed"},
    };
    for (const auto& c : cases) EXPECT_EQ((StartError{c.fault, "text"}.reason()), c.reason);
}

}  // namespace
