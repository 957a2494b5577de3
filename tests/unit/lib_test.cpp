#include "mirt/lib.hpp"

#include <gtest/gtest.h>

#include "mirt/startup.hpp"
#include "support/log.hpp"
#include "support/fake_app.hpp"

namespace {

TEST(Assembly, ASecondInstanceHandsOverAndEndsWithZero) {
    mirt::test::FakeApp fx;
    fx.shell.set_first_instance(false);
    bool recorder_started = false;
    int code = mirt::run_with(fx.shell, fx.desktop,
                              [&](platform::Desktop&, auto) { recorder_started = true; });
    mirt::log::init(std::nullopt);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fx.shell.has_window("main"));
    EXPECT_TRUE(fx.shell.trays().empty());
    EXPECT_FALSE(recorder_started);
    EXPECT_FALSE(mirt::startup::BOOTING.load());
    EXPECT_EQ(fx.shell.invoke(platform::EMBEDDED_ORIGIN, "launcher_status").dispatch,
              platform::Dispatch::not_handled);
}

// A shell that cannot be built (no display) ends start-up with status 1 and one clear record,
// before anything of the application exists.
TEST(Assembly, AShellThatCannotBeBuiltEndsWithStatusOne) {
    mirt::test::FakeApp fx;
    fx.shell.fail(platform::fake::ShellOp::build, "cannot open the display");
    mirt::log::Capture logs;
    bool recorder_started = false;
    ::testing::internal::CaptureStderr();
    int code = mirt::run_with(fx.shell, fx.desktop,
                              [&](platform::Desktop&, auto) { recorder_started = true; });
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(logs.count(spdlog::level::err, "error while building Mirt: cannot open the display"),
              1u);
    EXPECT_EQ(err, "error while building Mirt: cannot open the display\n");
    EXPECT_FALSE(fx.shell.has_window("main"));
    EXPECT_TRUE(fx.shell.trays().empty());
    EXPECT_FALSE(recorder_started);
    EXPECT_FALSE(mirt::startup::BOOTING.load());
}

}  // namespace

namespace {

TEST(Assembly, AnInstanceThatHoldsTheLockButDoesNotAnswerEndsTheLaunchWithAnError) {
    mirt::test::FakeApp fx;
    fx.shell.fail(platform::fake::ShellOp::claim_single_instance,
                  "another instance holds the lock but does not answer on /run/x.sock");
    bool recorder_started = false;
    mirt::log::Capture logs;
    int code = mirt::run_with(fx.shell, fx.desktop,
                              [&](platform::Desktop&, auto) { recorder_started = true; });
    mirt::log::init(std::nullopt);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(logs.count(spdlog::level::err,
                         "Mirt is already running but does not answer: another instance holds "
                         "the lock but does not answer on /run/x.sock"),
              1u);
    EXPECT_FALSE(fx.shell.has_window("main"));
    EXPECT_FALSE(recorder_started);
    EXPECT_FALSE(mirt::startup::BOOTING.load());
}

}  // namespace
