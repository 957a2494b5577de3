// Single instance and tray, in the running loop.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "e2e/shell/shell_fixture.hpp"
#include "mirt/config.hpp"
#include "platform/linux/shell/single_instance.hpp"
#include "platform/linux/shell/testing.hpp"
#include "support/log.hpp"
#include "support/test_env.hpp"

namespace mirt::e2e {
namespace {

std::filesystem::path socket_path() {
    return platform::gtk::instance_socket_path(config::IDENTIFIER);
}

// Leaves a socket file that nobody listens on, as a crashed instance would.
void leave_stale_socket(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

// Another user connecting and asking for activation (a child that drops to "nobody").
void activate_as_nobody(const std::filesystem::path& path) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(3);
        // The instance may already have hung up: a failed send is fine, an answer is not.
        (void)::send(fd, "activate\n", 9, MSG_NOSIGNAL);
        char ack[4];
        _exit(::read(fd, ack, sizeof(ack)) > 0 ? 5 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A later launch (its own socket, as another process would have) hands over; the hand-over
// waits for the instance's answer, which comes after its callback.
void expect_later_launch_hands_over(const std::filesystem::path& path,
                                    const std::atomic<int>& activations) {
    auto handed = platform::gtk::SingleInstance::hand_over(path, ::getpid());
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_EQ(activations.load(), 1);
}

TEST_F(ShellTest, LaterLaunchHandsOverAndStaleSocketIsReplaced) {
    auto path = socket_path();
    EXPECT_EQ(path.parent_path(), *home / "runtime");
    ASSERT_NO_FATAL_FAILURE(leave_stale_socket(path));
    std::atomic<int> activations = 0;
    EXPECT_EQ(shell->serve_second_launches([&] { ++activations; }), path.string());
    int code = run([&] {
        expect_later_launch_hands_over(path, activations);
        // The socket of another process than the instance the data folder names is not the
        // instance's: nothing is sent to it.
        auto wrong = platform::gtk::SingleInstance::hand_over(path, ::getpid() + 1);
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error(), fmt::format("{} is served by pid {}, not by the instance",
                                             path.string(), ::getpid()));
        EXPECT_EQ(activations.load(), 1);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, WithoutARuntimeFolderTheSocketLivesInAPrivateFolderOfOurOwn) {
    test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    auto path = socket_path();
    EXPECT_EQ(path, *home / "state" / config::IDENTIFIER / "run" /
                        (std::string(config::IDENTIFIER) + ".sock"));
    // Where the shared fallback used to be, another user's lock file changes nothing now.
    auto shared = std::filesystem::path("/tmp") /
                  fmt::format("{}-{}.sock.lock", config::IDENTIFIER, ::getuid());
    bool planted = false;
    if (geteuid() == 0 && !std::filesystem::exists(shared)) {
        test::write_text(shared, "");
        planted = ::chown(shared.c_str(), 65534, 65534) == 0;
    }
    std::atomic<int> activations = 0;
    EXPECT_EQ(shell->serve_second_launches([&] { ++activations; }), path.string());
    struct stat info {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    int code = run([&] { expect_later_launch_hands_over(path, activations); });
    EXPECT_EQ(code, 0);
    if (planted) std::filesystem::remove(shared);
}

// An instance of another data folder that shares the runtime folder keeps its socket; an
// instance whose socket is gone is reported, never joined.
TEST_F(ShellTest, ASocketOfAnotherInstanceIsLeftAloneAndASilentInstanceIsReported) {
    auto path = socket_path();
    std::filesystem::create_directories(path.parent_path());
    auto lock_path = path;
    lock_path += ".lock";
    int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto listening = platform::gtk::SingleInstance::listen(path, [] {});
    ::close(held);
    ASSERT_FALSE(listening);
    EXPECT_EQ(listening.error(), path.string() + " is taken by another instance");
    EXPECT_FALSE(std::filesystem::exists(path)) << "the later launch must not listen";

    auto handed = platform::gtk::SingleInstance::hand_over(path, ::getpid());
    ASSERT_FALSE(handed);
    EXPECT_EQ(handed.error(),
              "another instance holds the lock but does not answer on " + path.string());
}

TEST_F(ShellTest, HandOverFromAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    log::Capture logs;
    auto path = socket_path();
    std::atomic<int> activations = 0;
    ASSERT_TRUE(shell->serve_second_launches([&] { ++activations; }));
    // Loosen the permissions as a misconfigured system might; the peer check still holds.
    for (const auto& open : {home->path(), path.parent_path(), path}) {
        std::filesystem::permissions(open, std::filesystem::perms::all);
    }
    int code = run([&] {
        activate_as_nobody(path);
        EXPECT_TRUE(platform::gtk::SingleInstance::hand_over(path, ::getpid()));
        EXPECT_EQ(activations.load(), 1) << "only the same user's hand-over counts";
    });
    EXPECT_EQ(code, 0);
    for (const auto& closed : {home->path(), path.parent_path()}) {
        std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
    }
    EXPECT_EQ(logs.count(spdlog::level::warn, "refused an instance hand-over from another user"),
              1u);
}

TEST_F(ShellTest, TrayReportsLeftClicksAndMenuChoices) {
    std::vector<platform::TrayClick> clicks;
    std::vector<std::string> chosen;
    int code = run([&] {
        auto icon = shell->default_window_icon();
        ASSERT_TRUE(icon);
        EXPECT_TRUE(std::filesystem::is_regular_file(*icon));
        platform::TrayConfig config;
        config.id = "mirt-tray";
        config.tooltip = "Mirt";
        config.icon = *icon;
        config.menu = {{"open", "Open Mirt"}, {"quit", "Quit Mirt"}};
        config.on_menu = [&](std::string_view id) { chosen.emplace_back(id); };
        config.on_click = [&](platform::TrayClick click) { clicks.push_back(click); };
        auto created = shell->create_tray(config);
        ASSERT_TRUE(created) << created.error();
        EXPECT_EQ(platform::gtk::testing::tray_menu_labels(*shell),
                  (std::vector<std::string>{"Open Mirt", "Quit Mirt"}));
        EXPECT_TRUE(platform::gtk::testing::click_tray(*shell));
        EXPECT_TRUE(platform::gtk::testing::choose_tray_item(*shell, 1));
        EXPECT_TRUE(platform::gtk::testing::choose_tray_item(*shell, 0));
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(clicks, (std::vector<platform::TrayClick>{platform::TrayClick::left_release}));
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "open"}));
}

TEST_F(ShellTest, TrayWithoutAReadableIconFails) {
    int code = run([&] {
        platform::TrayConfig config;
        config.id = "mirt-tray";
        config.icon = *home / "missing.png";
        auto created = shell->create_tray(config);
        ASSERT_FALSE(created);
        EXPECT_NE(created.error().find("missing.png"), std::string::npos) << created.error();
        EXPECT_TRUE(platform::gtk::testing::tray_menu_labels(*shell).empty());
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace mirt::e2e
