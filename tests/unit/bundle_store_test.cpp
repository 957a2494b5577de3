#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "mirt/bundle_manager/store.hpp"
#include "support/log.hpp"
#include "support/test_env.hpp"

namespace {

namespace bm = mirt::bundle_manager;
using mirt::Bundle;
using mirt::test::IsolatedHome;
using mirt::test::read_text;
using mirt::test::TempDir;
using mirt::test::write_text;

// A directory that qualifies as a bundle: it holds a regular "server.js".
std::filesystem::path make_bundle_dir(const std::filesystem::path& dir) {
    write_text(dir / "server.js", "// engine\n");
    return dir;
}

TEST(BundlePointer, SerialisesVersionThenPathTwoSpaceIndented) {
    struct Case {
        std::string version;
        std::string path;
        std::string text;
    } cases[] = {
        {"1.2.0", "/abs/dir", "{\n  \"version\": \"1.2.0\",\n  \"path\": \"/abs/dir\"\n}\n"},
        {"1", "/a \"q\"\\b\n\x01/é",
         "{\n  \"version\": \"1\",\n  \"path\": \"/a \\\"q\\\"\\\\b\\n\\u0001/é\"\n}\n"},
        // Ill-formed UTF-8 in the path becomes U+FFFD.
        {"2.0", "/x/\xff\xfe/v\xc3",
         "{\n  \"version\": \"2.0\",\n  \"path\": "
         "\"/x/\xEF\xBF\xBD\xEF\xBF\xBD/v\xEF\xBF\xBD\"\n}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(bm::pointer_json(c.version, c.path), c.text) << c.path;
}

TEST(BundlePointer, WritesCreateTheDataDirectoryAndTheExactBytes) {
    IsolatedHome home;
    auto dir = home.root() / "b" / "v1.2.0";
    ASSERT_TRUE(bm::write_active("1.2.0", dir));
    ASSERT_TRUE(bm::write_pending("1.3.0", dir));
    EXPECT_EQ(read_text(home.data_dir() / "active.json"), bm::pointer_json("1.2.0", dir));
    EXPECT_EQ(read_text(home.data_dir() / "pending.json"), bm::pointer_json("1.3.0", dir));
}

TEST(BundlePointer, ReportsWriteFailures) {
    IsolatedHome home;
    // The pointer's name taken by a directory: the rename fails, the OS text comes alone.
    std::filesystem::create_directories(home.data_dir() / "active.json");
    EXPECT_EQ(bm::write_active("1.0", "/x").error(), "Is a directory (os error 21)");

    // The data directory's parent is a file.
    TempDir other;
    write_text(other / "data", "");
    mirt::test::ScopedEnv data_home("XDG_DATA_HOME", (other / "data").string());
    EXPECT_EQ(bm::write_pending("1.0", "/x").error(),
              "create data dir: Not a directory (os error 20)");
}

TEST(BundlePointer, ReadsValidPointersAndIgnoresUnknownKeys) {
    IsolatedHome home;
    auto dir = make_bundle_dir(home.root() / "X");
    write_text(home.data_dir() / "active.json",
               R"({"version": "1.4.0", "path": ")" + dir.string() + R"(", "extra": [1, 2]})");
    EXPECT_EQ(bm::active_bundle(), (Bundle{"1.4.0", dir}));

    // The version is handed back as written, valid or not; no normalisation of the path.
    auto odd = dir.string() + "/.";
    write_text(home.data_dir() / "pending.json", R"({"path": ")" + odd + R"(", "version": "a/b"})");
    EXPECT_EQ(bm::pending_bundle(), (Bundle{"a/b", odd}));
}

TEST(BundlePointer, InvalidFilesCountAsAbsentWithoutAnyMessage) {
    IsolatedHome home;
    auto dir = make_bundle_dir(home.root() / "X").string();
    std::string cases[] = {
        "",
        "not json",
        R"({"version": "1.0"})",
        R"({"path": ")" + dir + R"("})",
        R"({"version": 1, "path": ")" + dir + R"("})",
        R"({"version": "1.0", "path": 7})",
        R"({"version": "1.0", "version": "1.1", "path": ")" + dir + R"("})",
        R"([{"version": "1.0", "path": ")" + dir + R"("}])",
        R"({"version": "1.0", "path": ")" + dir + R"("} trailing)",
        "{\"version\": \"1.0\xff\", \"path\": \"" + dir + "\"}",
        "\xEF\xBB\xBF" + bm::pointer_json("1.0", dir),  // a byte order mark is no JSON
    };
    mirt::log::Capture capture;
    for (const auto& text : cases) {
        write_text(home.data_dir() / "active.json", text);
        EXPECT_EQ(bm::active_bundle(), std::nullopt) << text;
    }
    std::filesystem::remove(home.data_dir() / "active.json");
    EXPECT_EQ(bm::active_bundle(), std::nullopt);
    EXPECT_TRUE(capture.records().empty());
}

TEST(BundlePointer, DirectoryWithoutServerJsIsIgnoredWithOneWarning) {
    IsolatedHome home;
    auto empty = home.root() / "empty";
    auto with_dir = home.root() / "dir";
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(with_dir / "server.js");
    struct Case {
        std::string pointer;
        std::filesystem::path dir;
        std::string warning;
    } cases[] = {
        {"active.json", empty,
         "cached bundle has no server.js (" + empty.string() + "); ignoring pointer"},
        {"active.json", with_dir,
         "cached bundle has no server.js (" + with_dir.string() + "); ignoring pointer"},
        {"pending.json", empty,
         "pending bundle has no server.js (" + empty.string() + "); ignoring pointer"},
    };
    for (const auto& c : cases) {
        mirt::log::Capture capture;
        write_text(home.data_dir() / c.pointer, bm::pointer_json("1.0", c.dir));
        auto found = c.pointer == "active.json" ? bm::active_bundle() : bm::pending_bundle();
        EXPECT_EQ(found, std::nullopt);
        EXPECT_EQ(capture.messages(spdlog::level::warn, mirt::log::BUNDLE_MANAGER),
                  std::vector<std::string>{c.warning});
        EXPECT_TRUE(std::filesystem::exists(home.data_dir() / c.pointer));  // left untouched
    }
}

TEST(BundlePointer, ClearPendingRemovesTheFileAndNothingElse) {
    IsolatedHome home;
    bm::clear_pending();  // no data directory yet
    ASSERT_TRUE(bm::write_pending("1.0", "/x"));
    bm::clear_pending();
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "pending.json"));
    bm::clear_pending();
    std::filesystem::create_directory(home.data_dir() / "pending.json");
    bm::clear_pending();
    EXPECT_TRUE(std::filesystem::is_directory(home.data_dir() / "pending.json"));
}

TEST(BundlePointer, PathTextAndFinalComponent) {
    EXPECT_EQ(bm::path_text("/a/\xff/b"), "/a/\xEF\xBF\xBD/b");
    EXPECT_EQ(bm::path_text("/a/\xe2\x82/b"), "/a/\xEF\xBF\xBD/b");  // one mark per broken sequence
    struct Case {
        std::string path;
        std::optional<std::string> last;
    } cases[] = {
        {"/a/v1.0", "v1.0"}, {"/a/v1.0/", "v1.0"}, {"/a/v1.0/.", "v1.0"},   {"v1", "v1"},
        {"/", std::nullopt}, {"", std::nullopt},   {"/a/..", std::nullopt},
    };
    for (const auto& c : cases) {
        auto last = bm::final_component(c.path);
        EXPECT_EQ(last ? std::optional(last->string()) : std::nullopt, c.last) << c.path;
    }
}

TEST(BundleOpLock, SetPendingWaitsForTheLockHolder) {
    IsolatedHome home;
    bm::Store store;
    std::optional<bm::StoreLock> held = store.lock();
    auto writer = std::async(std::launch::async, [&store] {
        return bm::set_pending(store, {"2.0", "/b"});
    });
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "pending.json"));
    held.reset();
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(read_text(home.data_dir() / "pending.json"), bm::pointer_json("2.0", "/b"));
    // set_active takes the same lock and releases it.
    ASSERT_TRUE(bm::set_active(store, {"2.0", "/b"}));
    EXPECT_TRUE(store.BUNDLE_OP.try_lock());
    store.BUNDLE_OP.unlock();
}

// Kills and reaps a child process when the test ends, however it ends.
struct ChildGuard {
    pid_t pid;
    ~ChildGuard() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(BundlePointer, ReadersNeverSeeAHalfWrittenPointerEvenWhenTheWriterIsKilled) {
    IsolatedHome home;
    auto a = make_bundle_dir(home.root() / "A");
    auto b = make_bundle_dir(home.root() / "B");
    ASSERT_TRUE(bm::write_active("1.0.0", a));
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
            for (bool flip = false;; flip = !flip) {
                (void)bm::write_active(flip ? "1.0.0" : "2.0.0", flip ? a : b);
            }
        }
        ChildGuard child{pid};
        // Read while the child rewrites the pointer, then kill it at an arbitrary moment.
        auto until = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(std::uniform_int_distribution(2000, 20000)(rng));
        do {
            auto seen = bm::active_bundle();
            ASSERT_TRUE(seen == (Bundle{"1.0.0", a}) || seen == (Bundle{"2.0.0", b}));
        } while (std::chrono::steady_clock::now() < until);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        child.pid = 0;
        auto after = bm::active_bundle();
        ASSERT_TRUE(after == (Bundle{"1.0.0", a}) || after == (Bundle{"2.0.0", b}));
    }
    // A temporary file left by a killed writer does not disturb the next write.
    auto rewritten = bm::write_active("3.0.0", a);
    ASSERT_TRUE(rewritten) << rewritten.error();
    EXPECT_EQ(bm::active_bundle(), (Bundle{"3.0.0", a}));
}

}  // namespace
