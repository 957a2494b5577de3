// One instance per data folder: the lock, the holder's record as a later launch reads it.

#include "mirt/instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <variant>

#include "support/test_env.hpp"

namespace {

namespace instance = mirt::instance;
using mirt::test::TempDir;

TEST(InstanceLock, ALaterClaimFindsTheHolderByItsRecordAndTheFolderIsTheUsersAlone) {
    TempDir root;
    auto data = root / "data" / "mirt";
    auto first = instance::claim(data);
    ASSERT_TRUE(first) << first.error();
    auto* lock = std::get_if<instance::InstanceLock>(&*first);
    ASSERT_NE(lock, nullptr);
    struct stat info {};
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((data / instance::LOCK_FILE).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    ASSERT_TRUE(lock->record("/run/user/1000/mirt.sock"));
    auto later = instance::claim(data);
    ASSERT_TRUE(later) << later.error();
    auto* holder = std::get_if<instance::Holder>(&*later);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->pid, ::getpid());
    EXPECT_EQ(holder->hand_over, "/run/user/1000/mirt.sock");
    EXPECT_EQ(instance::already_running(*holder),
              "Mirt is already running (pid " + std::to_string(::getpid()) + ")");

    // Once the holder is gone the folder is free again, and the next holder starts with no
    // record of the last one's.
    *first = instance::Holder{};
    auto next = instance::claim(data);
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(std::holds_alternative<instance::InstanceLock>(*next));
    EXPECT_EQ(mirt::test::read_text(data / instance::LOCK_FILE), "");
}

// A record that names a process that is gone (the holder has the lock but has not written yet)
// is not the holder's: the later launch says it does not know the pid.
TEST(InstanceLock, ARecordOfAProcessThatIsGoneIsNotTheHolders) {
    TempDir root;
    auto first = instance::claim(root.path());
    ASSERT_TRUE(first) << first.error();
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    mirt::test::write_text(root / instance::LOCK_FILE,
                           "{\"pid\":" + std::to_string(gone) + ",\"handOver\":\"/x.sock\"}\n");
    auto later = instance::claim(root.path());
    ASSERT_TRUE(later) << later.error();
    auto* holder = std::get_if<instance::Holder>(&*later);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->pid, std::nullopt);
    EXPECT_EQ(instance::already_running(*holder), "Mirt is already running (pid unknown)");
}

TEST(InstanceLock, ALockFileOfAnotherUserIsNoLock) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    TempDir root;
    auto data = root / "mirt";
    mirt::test::write_text(data / instance::LOCK_FILE, "");
    ASSERT_EQ(::chown((data / instance::LOCK_FILE).c_str(), 65534, 65534), 0);
    auto claimed = instance::claim(data);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error(), (data / instance::LOCK_FILE).string() + " belongs to another user");
}

}  // namespace
