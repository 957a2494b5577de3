#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <variant>

#include "mirt/assembly.hpp"
#include "mirt/instance_lock.hpp"
#include "mirt/startup.hpp"
#include "support/fake_app.hpp"
#include "support/log.hpp"

namespace {

// Another instance holds the data folder's lock: a later launch hands over to it where both
// have a window, and otherwise ends with status 1 and says which process runs. Nothing of the
// application starts in either case.
TEST(Assembly, ALaterLaunchOnTheSameDataFolderHandsOverOrEndsWithStatusOne) {
    struct Case {
        const char* name;
        bool holder_takes_hand_overs;  // the running instance has a window (mirt)
        bool shell_hands_over;         // so does this launch
        std::optional<std::string> not_answering;
        int code;
        std::string line;
    };
    const std::string running = fmt::format("Mirt is already running (pid {})", ::getpid());
    const Case cases[] = {
        {"window to window", true, true, std::nullopt, 0,
         "Mirt is already running; handed over to it"},
        {"headless launch", true, false, std::nullopt, 1, running},
        {"headless instance", false, true, std::nullopt, 1, running},
        {"no answer", true, true, "another instance holds the lock but does not answer on /x", 1,
         running + " but does not answer: another instance holds the lock but does not answer "
                   "on /x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mirt::test::FakeApp fx;
        auto claimed = mirt::instance::claim(fx.home.data_dir());
        ASSERT_TRUE(claimed) << claimed.error();
        auto& lock = std::get<mirt::instance::InstanceLock>(*claimed);
        ASSERT_TRUE(lock.record(c.holder_takes_hand_overs ? "/run/mirt.sock" : ""));
        fx.shell.set_hands_over(c.shell_hands_over);
        if (c.not_answering) fx.shell.fail(platform::fake::ShellOp::hand_over, *c.not_answering);
        bool recorder_started = false;
        mirt::log::Capture logs;
        int code = mirt::run_with(fx.shell, fx.desktop,
                                  [&](const mirt::App&) { recorder_started = true; });
        mirt::log::init(std::nullopt);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(logs.count(c.code == 0 ? spdlog::level::info : spdlog::level::err, c.line), 1u);
        const bool asked = c.holder_takes_hand_overs && c.shell_hands_over && !c.not_answering;
        EXPECT_EQ(fx.shell.hand_overs(),
                  asked ? std::vector<std::string>{fmt::format("/run/mirt.sock {}", ::getpid())}
                        : std::vector<std::string>{});
        EXPECT_FALSE(fx.shell.has_window("main"));
        EXPECT_TRUE(fx.shell.trays().empty());
        EXPECT_FALSE(recorder_started);
        // No boot began: a boot tells the pages of its start first.
        EXPECT_TRUE(fx.shell.payloads(mirt::startup::STATUS_EVENT).empty());
        EXPECT_EQ(fx.shell.invoke(platform::EMBEDDED_ORIGIN, "launcher_status").dispatch,
                  platform::Dispatch::not_handled);
    }
}

// A shell that cannot be built (no display) ends start-up with status 1 and one clear record,
// before anything of the application exists.
TEST(Assembly, AShellThatCannotBeBuiltEndsWithStatusOne) {
    mirt::test::FakeApp fx;
    fx.shell.fail(platform::fake::ShellOp::build, "cannot open the display");
    mirt::log::Capture logs;
    bool recorder_started = false;
    ::testing::internal::CaptureStderr();
    int code =
        mirt::run_with(fx.shell, fx.desktop, [&](const mirt::App&) { recorder_started = true; });
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(logs.count(spdlog::level::err, "error while building Mirt: cannot open the display"),
              1u);
    EXPECT_EQ(err, "error while building Mirt: cannot open the display\n");
    EXPECT_FALSE(fx.shell.has_window("main"));
    EXPECT_TRUE(fx.shell.trays().empty());
    EXPECT_FALSE(recorder_started);
    // No boot began: a boot tells the pages of its start first.
    EXPECT_TRUE(fx.shell.payloads(mirt::startup::STATUS_EVENT).empty());
}

}  // namespace
