// The engine server's pieces that need no running engine: the PATH and the runtime it starts
// with, the log tail, the health envelope, the listeners on the port.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mirt/engine_server.hpp"
#include "support/log.hpp"
#include "support/processes.hpp"
#include "support/test_env.hpp"

namespace {

namespace engine_server = mirt::engine_server;
namespace fs = std::filesystem;
using mirt::test::read_text;
using mirt::test::TempDir;
using mirt::test::write_text;

class EngineServerParts : public ::testing::Test {
  protected:
    TempDir dir_;
};

TEST_F(EngineServerParts, ServerPathPutsTheRuntimeDirectoryFirst) {
    struct Case {
        const char* runtime;
        std::optional<std::string> path;
        std::string expected;
    } cases[] = {
        {"/opt/mirt/bin/node", "/usr/bin:/bin", "/opt/mirt/bin:/usr/bin:/bin"},
        {"/opt/mirt/bin/node", std::nullopt, "/opt/mirt/bin:"},
        {"/opt/mirt/bin/node", "/usr/bin:\xFF", "/opt/mirt/bin:"},
        {"node", "/usr/bin:/bin", "/usr/bin:/bin"},
        {"node", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        mirt::test::ScopedEnv path("PATH", c.path);
        EXPECT_EQ(engine_server::server_path(c.runtime), c.expected) << c.runtime;
    }
}

TEST_F(EngineServerParts, LogTailKeepsTheLastTwelveLines) {
    auto log = dir_ / "server.log";
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += fmt::format("line {}\n", i);
    std::string last_twelve;
    for (int i = 9; i <= 20; ++i) last_twelve += fmt::format("{}line {}", i > 9 ? "\n" : "", i);
    const std::string full = fmt::format("\n\n(full log: {})", log.string());
    const std::string none = fmt::format("(no server output; see {})", log.string());
    struct Case {
        std::string content;
        std::string expected;
    } cases[] = {
        {twenty, last_twelve + full},
        {"a\r\nb\r\nc", "a\nb\nc" + full},
        {"boom\n\n", "boom\n" + full},
        {"", none},
        {" \n\t\n", none},
        {"ok\xFF\n", none},  // not UTF-8: read as empty
    };
    for (const auto& c : cases) {
        write_text(log, c.content);
        EXPECT_EQ(engine_server::log_tail(log), c.expected) << c.content;
    }
    EXPECT_EQ(engine_server::log_tail(dir_ / "missing.log"),
              fmt::format("(no server output; see {})", (dir_ / "missing.log").string()));
}

TEST_F(EngineServerParts, HealthEnvelopeNeedsAnAppAndAllowsNoVersion) {
    struct Case {
        const char* body;
        bool valid;
        std::optional<std::string> version;
    } cases[] = {
        {R"({"data":{"app":"mirt","bundleVersion":"1.2.0"}})", true, "1.2.0"},
        {R"({"data":{"app":"mirt","bundleVersion":null,"uptime":3},"meta":1})", true, {}},
        {R"({"data":{"app":"other"}})", true, {}},
        {R"({"data":{"app":5}})", false, {}},
        {R"({"data":{"app":"mirt","bundleVersion":3}})", false, {}},
        {R"({"data":"mirt"})", false, {}},
        {R"({"app":"mirt"})", false, {}},
        {R"([])", false, {}},
        {R"({"data":{"app":"mirt","app":"mirt"}})", false, {}},
        {"<html>", false, {}},
    };
    for (const auto& c : cases) {
        auto parsed = engine_server::parse_health_envelope(c.body);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.body;
        if (parsed) {
            EXPECT_EQ(parsed->data.bundle_version, c.version) << c.body;
        }
    }
}

TEST_F(EngineServerParts, RuntimeIsTheNodeBesideTheExecutableElseNodeOnPath) {
    mirt::log::Capture capture;
    write_text(dir_ / "app" / "node", "#!/bin/sh\n");
    write_text(dir_ / "usr" / "lib" / "mirt" / "node", "#!/bin/sh\n");
    fs::create_directories(dir_ / "dir-only" / "node");
    const std::string fallback =
        "bundled Node.js runtime not found; falling back to `node` on PATH";
    struct Case {
        fs::path exe;
        fs::path expected;
    } cases[] = {
        {dir_ / "app" / "mirt", dir_ / "app" / "node"},
        {dir_ / "usr" / "bin" / "mirt", dir_ / "usr" / "lib" / "mirt" / "node"},  // installed
        {dir_ / "empty" / "mirt", "node"},
        {dir_ / "dir-only" / "mirt", "node"},  // not a regular file
        {"mirt", "node"},                      // no directory
    };
    for (const auto& c : cases) {
        capture.clear();
        EXPECT_EQ(engine_server::bundled_runtime(c.exe), c.expected) << c.exe;
        EXPECT_EQ(capture.count(spdlog::level::warn, fallback), c.expected == "node" ? 1u : 0u)
            << c.exe;
    }
}

TEST_F(EngineServerParts, RuntimeOutsideAnAppBundleIsUsedWhereItIs) {
    for (const char* path : {"/usr/bin/node", "node", "/x/Mirt.app/Contents/Resources/node",
                             "/x/Mirt/Contents/MacOS/node", "/x/Mirt.app/contents/MacOS/node"}) {
        EXPECT_EQ(engine_server::node_for_spawn(path).value(), fs::path(path));
    }
}

TEST_F(EngineServerParts, RuntimeInsideAnAppBundleIsCopiedOutOnceBySize) {
    mirt::test::IsolatedHome home;
    mirt::log::Capture capture;
    auto shipped = dir_ / "Mirt.app" / "Contents" / "MacOS" / "node";
    write_text(shipped, "#!/bin/sh\necho shipped\n");
    fs::permissions(shipped, fs::perms(0700));
    auto copy = home.data_dir() / "runtime" / "node";
    const std::string copied =
        fmt::format("copied bundled Node out of the app bundle \u2192 {}", copy.string());

    EXPECT_EQ(engine_server::node_for_spawn(shipped).value(), copy);
    EXPECT_EQ(read_text(copy), read_text(shipped));
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0755));
    EXPECT_FALSE(fs::exists(home.data_dir() / "runtime" / "node.partial"));
    EXPECT_EQ(capture.count(spdlog::level::info, copied), 1u);

    // Same size, other bytes: reused as it is.
    write_text(copy, "#!/bin/sh\necho changed\n");
    EXPECT_EQ(engine_server::node_for_spawn(shipped).value(), copy);
    EXPECT_EQ(read_text(copy), "#!/bin/sh\necho changed\n");
    EXPECT_EQ(capture.count(spdlog::level::info, copied), 1u);

    // Another size: copied again over a stale partial copy.
    write_text(copy, "old");
    write_text(home.data_dir() / "runtime" / "node.partial", "left over");
    EXPECT_EQ(engine_server::node_for_spawn(shipped).value(), copy);
    EXPECT_EQ(read_text(copy), read_text(shipped));
    EXPECT_EQ(capture.count(spdlog::level::info, copied), 2u);
}

TEST_F(EngineServerParts, RuntimeCopyFailuresNameTheStep) {
    mirt::test::IsolatedHome home;
    auto shipped = dir_ / "Mirt.app" / "Contents" / "MacOS" / "node";

    // Nothing shipped: the copy fails and no runtime/node appears.
    EXPECT_EQ(engine_server::node_for_spawn(shipped).error(),
              "copy Node runtime: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(home.data_dir() / "runtime" / "node"));

    fs::remove_all(home.data_dir() / "runtime");
    write_text(home.data_dir() / "runtime", "a file where the directory belongs");
    write_text(shipped, "#!/bin/sh\n");
    EXPECT_EQ(engine_server::node_for_spawn(shipped).error(),
              "create runtime dir: Not a directory (os error 20)");
}

TEST_F(EngineServerParts, PortListenersParsesLsofOutputAndDropsThisProcess) {
    auto lsof = dir_ / "lsof";
    // Prints a fixed listing when asked for this user's listeners on the engine's address only;
    // $PPID is this test process.
    mirt::test::write_script(
        lsof,
        "#!/bin/sh\n[ \"$*\" = \"-nP -t -a -u $(id -u) -iTCP@127.0.0.1:47340 -sTCP:LISTEN\" ] || "
        "{ echo 999; exit 1; }\n"
        "printf '123\\r\\n  +456 \\nabc\\n\\n-7\\n+-8\\n2147483648\\n\\377\\n%s\\n123\\n' "
        "\"$PPID\"\n"
        "exit 1\n");
    EXPECT_EQ(engine_server::port_listeners(lsof), (std::vector<std::int32_t>{123, 456, -7, 123}));

    EXPECT_TRUE(engine_server::port_listeners(dir_ / "no-lsof").empty());
}

TEST_F(EngineServerParts, StopWithoutAServerDoesNothing) {
    auto server = engine_server::EngineServer::create();
    server->stop();
    server->stop();
    EXPECT_FALSE(server->SERVER.lock()->handle);
}

}  // namespace
