// The IPC bridge in a real web view: calls and replies, the shell's own commands, the origin a
// call is attributed to, frames of other origins, and events.

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "e2e/shell/shell_fixture.hpp"
#include "mirt/config.hpp"
#include "support/log.hpp"

namespace mirt::e2e {
namespace {

using platform::Dispatch;

std::string sha256_hex(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

TEST_F(ShellTest, InvokeResolvesRejectsAndFallsBackToShellCommands) {
    app = [](const platform::Caller&, const std::string& command, const Json& args,
             const platform::Reply& reply) {
        if (command == "echo") {
            reply(args);
        } else if (command == "fail") {
            reply(std::unexpected("it broke: disk full…"));
        } else if (command == "later") {
            // Answered from another thread, after the handler returned.
            std::thread([reply] {
                std::this_thread::sleep_for(50ms);
                reply(Json(42));
            }).detach();
        } else {
            return Dispatch::not_handled;
        }
        return Dispatch::handled;
    };
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("strict/page.html"), "bridge-a"));
        auto report = report_of("w", invoke_all(R"([
            ['echo', { a: [1, 'two', null], b: { c: true } }],
            ['fail', {}],
            ['later', undefined],
            ['app:version', {}],
            ['app:shell_version', {}],
            ['app:name', {}],
            ['app:identifier', {}],
            ['window:title', {}],
            ['window:is_visible', {}],
            ['window:set_size', { width: 1 }],
            ['app:bundle_type', {}],
            ['nope', {}]
        ])"));
        ASSERT_TRUE(report);
        Json expected = Json::parse(R"([
            {"cmd": "echo", "value": {"a": [1, "two", null], "b": {"c": true}}},
            {"cmd": "fail", "error": "it broke: disk full…"},
            {"cmd": "later", "value": 42},
            {"cmd": "app:version", "value": ")" +
                                    std::string(config::APP_VERSION) + R"("},
            {"cmd": "app:shell_version", "value": ")" +
                                    std::string(config::APP_VERSION) + R"("},
            {"cmd": "app:name", "value": "Mirt"},
            {"cmd": "app:identifier", "value": ")" +
                                    std::string(config::IDENTIFIER) + R"("},
            {"cmd": "window:title", "value": "bridge-a"},
            {"cmd": "window:is_visible", "value": false},
            {"cmd": "window:set_size", "error": "command window:set_size is not supported by this shell"},
            {"cmd": "app:bundle_type", "value": null},
            {"cmd": "nope", "error": "command nope is not supported by this shell"}
        ])");
        EXPECT_EQ(plain((*report)["results"]), plain(expected));
        // Every call was attributed to the window and the origin of the page it showed.
        for (const auto& call : calls()) {
            EXPECT_EQ(call.caller.window_label, "w");
            EXPECT_EQ(call.caller.origin, page_origin());
        }
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, BridgeIsFrozenAndPresentUnderStrictPolicy) {
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("strict/page.html"), "bridge-b"));
        auto report = report_of("w", R"JS(
            const b = window.__MIRT__;
            window.__MIRT__ = null;
            try { b.invoke = null; } catch (e) {}
            const d = Object.getOwnPropertyDescriptor(window, '__MIRT__');
            window.__MIRT__.invoke('test:report', {
              same: window.__MIRT__ === b, frozen: Object.isFrozen(b) && Object.isFrozen(b.event),
              writable: d.writable, configurable: d.configurable,
              keys: Object.keys(b).sort(), eventKeys: Object.keys(b.event)
            });)JS");
        ASSERT_TRUE(report);
        EXPECT_EQ(plain(*report), nlohmann::json::parse(R"({"same": true, "frozen": true,
            "writable": false, "configurable": false, "keys": ["event", "invoke"],
            "eventKeys": ["listen"]})"));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, WithoutHandlerEveryCallIsRejected) {
    shell->set_ipc_handler(nullptr);
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("page.html"), "bridge-c"));
        auto stored = shell->evaluate_script("w", R"JS(
            window.__MIRT__.invoke('app:version').then(
              (v) => { window.__outcome = { value: v }; },
              (e) => { window.__outcome = { error: e }; });)JS");
        ASSERT_TRUE(stored) << stored.error();
        std::this_thread::sleep_for(300ms);
        install_handler();
        auto report = report_of("w", "window.__MIRT__.invoke('test:report', window.__outcome);");
        ASSERT_TRUE(report);
        EXPECT_EQ(*report,
                  Json({{"error", "command app:version is not available: no IPC handler"}}));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, FramesOfOtherOriginsCannotCallCommands) {
    log::Capture logs;
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("frame-host.html"), "bridge-d"));
        auto report = next_report();
        ASSERT_TRUE(report);
        EXPECT_EQ((*report)["frameOrigin"], page_origin("localhost"));
        const Json& frame = (*report)["frame"];
        EXPECT_EQ(frame["hasBridge"], false);
        // The handler is reachable from the frame; what it sends is refused.
        EXPECT_EQ(frame["hasHandler"], true);
        for (const char* attempt : {"noToken", "wrongToken"}) {
            EXPECT_EQ(frame[attempt],
                      Json({{"rejected", "IPC call refused: not made through the bridge"}}))
                << attempt;
        }
        for (const auto& call : calls()) EXPECT_NE(call.command, "test:forged");
    });
    EXPECT_EQ(code, 0);
    std::size_t warnings = 0;
    for (const auto& message : logs.messages(spdlog::level::warn)) {
        if (message.find("without the bridge token") != std::string::npos) ++warnings;
    }
    EXPECT_EQ(warnings, 1u) << "one warning, however many calls were refused";
}

TEST_F(ShellTest, CallsAreAttributedToTheOriginTheViewShows) {
    int code = run([&] {
        const std::string report = "window.__MIRT__.invoke('test:report', {});";
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("page.html"), "bridge-e"));
        ASSERT_TRUE(report_of("w", report));
        ASSERT_TRUE(shell->navigate("w", page_url("page.html", "localhost")));
        ASSERT_TRUE(wait_loads("w", 2));
        ASSERT_TRUE(report_of("w", report));
    });
    EXPECT_EQ(code, 0);
    auto seen = calls();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].caller.origin, page_origin("127.0.0.1"));
    EXPECT_EQ(seen[1].caller.origin, page_origin("localhost"));
}

TEST_F(ShellTest, EventsReachListenersWhileSubscribedAndPermitted) {
    app = [](const platform::Caller&, const std::string& command, const Json& args,
             const platform::Reply& reply) {
        if (command == "event:listen" && args.value("event", "") == "test://denied") {
            reply(std::unexpected("event.listen not allowed on test://denied"));
            return Dispatch::handled;
        }
        return Dispatch::not_handled;
    };
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("w", page_url("strict/page.html"), "events-a"));
        auto ready = report_of("w", R"JS((async () => {
            const b = window.__MIRT__;
            window.__got = [];
            window.__unping = await b.event.listen('test://ping', (p) => __got.push(['ping', p]));
            await b.event.listen('test://done', () => b.invoke('test:report', { got: __got }));
            let denied = 'resolved';
            try { await b.event.listen('test://denied', (p) => __got.push(['denied', p])); }
            catch (e) { denied = e; }
            b.invoke('test:report', { denied });
        })();)JS");
        ASSERT_TRUE(ready);
        EXPECT_EQ((*ready)["denied"], "event.listen not allowed on test://denied");
        // From another thread, with text that must survive the trip.
        ASSERT_TRUE(shell->emit("test://ping", Json{{"n", 1}, {"text", "a\u2028b…</script>'"}}));
        ASSERT_TRUE(shell->emit("test://denied", 1));
        // From the page itself.
        ASSERT_TRUE(report_of("w", R"JS(window.__MIRT__.invoke('event:emit',
            { event: 'test://ping', payload: { n: 2 } }).then(() =>
            window.__MIRT__.invoke('test:report', {})))JS"));
        ASSERT_TRUE(shell->evaluate_script("w", "window.__unping();"));
        ASSERT_TRUE(shell->emit("test://ping", Json{{"n", 3}}));
        auto got = next_report(500ms);
        ASSERT_FALSE(got) << "nothing reports before the done event";
        ASSERT_TRUE(shell->emit("test://done", nullptr));
        got = next_report();
        ASSERT_TRUE(got);
        Json expected =
            Json::array({Json::array({"ping", {{"n", 1}, {"text", "a\u2028b…</script>'"}}}),
                         Json::array({"ping", {{"n", 2}}})});
        EXPECT_EQ(plain((*got)["got"]), plain(expected));
    });
    EXPECT_EQ(code, 0);
}

std::string listen_and_report(const std::string& who) {
    return R"JS(window.__MIRT__.event.listen('test://to',
        (p) => window.__MIRT__.invoke('test:report', { who: ')JS" +
           who + R"JS(', p })).then(() => window.__MIRT__.invoke('test:report', {})))JS";
}

// emit_to and the window commands address windows by label; the caller's own by default.
TEST_F(ShellTest, CommandsAddressOtherWindowsByLabel) {
    int code = run([&] {
        ASSERT_NO_FATAL_FAILURE(open_window("a", page_url("strict/page.html"), "to-a"));
        ASSERT_NO_FATAL_FAILURE(open_window("b", page_url("strict/page.html"), "to-b"));
        ASSERT_TRUE(report_of("a", listen_and_report("a")));
        ASSERT_TRUE(report_of("b", listen_and_report("b")));
        ASSERT_TRUE(shell->evaluate_script("a", invoke_all(R"([
            ['event:emit_to', { target: 'b', event: 'test://to', payload: 1 }],
            ['event:emit_to', { target: { label: 'a' }, event: 'test://to', payload: 2 }],
            ['event:emit_to', { target: 'nowhere', event: 'test://to', payload: 3 }],
            ['window:title', { label: 'b' }],
            ['window:title', {}],
            ['window:title', { label: 'nowhere' }]
        ])")));
        // The results and the events, in whatever order the two pages sent them.
        Json results;
        std::vector<std::string> events;
        for (auto next = next_report(); next; next = next_report(1s)) {
            if (next->contains("results")) {
                results = (*next)["results"];
            } else {
                events.push_back(plain(*next).dump());
            }
        }
        std::sort(events.begin(), events.end());
        EXPECT_EQ(events,
                  (std::vector<std::string>{R"({"p":1,"who":"b"})", R"({"p":2,"who":"a"})"}));
        Json expected = Json::parse(R"([
            {"cmd": "event:emit_to", "value": null},
            {"cmd": "event:emit_to", "value": null},
            {"cmd": "event:emit_to", "value": null},
            {"cmd": "window:title", "value": "to-b"},
            {"cmd": "window:title", "value": "to-a"},
            {"cmd": "window:title", "error": "window nowhere not found"}
        ])");
        EXPECT_EQ(plain(results), plain(expected));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, EmbeddedFrontendIsServedDecompressedUnderItsOrigin) {
    int code = run([&] {
        // A relative address is inside the embedded frontend.
        ASSERT_NO_FATAL_FAILURE(open_window("w", "icon.png", "embedded-a"));
        auto report = report_of("w", R"JS((async () => {
            const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, '0')).join('');
            const icon = await fetch('/icon.png');
            const body = await icon.arrayBuffer();
            const digest = hex(await crypto.subtle.digest('SHA-256', body));
            const missing = await fetch('mirt://localhost/nothing-here.js');
            window.__MIRT__.invoke('test:report', {
              href: location.href, status: icon.status, type: icon.headers.get('content-type'),
              size: body.byteLength, digest, missing: missing.status });
        })().catch((e) => window.__MIRT__.invoke('test:report', { error: String(e) }));)JS");
        ASSERT_TRUE(report);
        EXPECT_EQ((*report)["href"], "mirt://localhost/icon.png");
        EXPECT_EQ((*report)["status"], 200);
        EXPECT_EQ((*report)["type"], "image/png");
        EXPECT_EQ((*report)["size"],
                  std::filesystem::file_size(MIRT_SOURCE_DIR "/launcher/icon.png"));
        EXPECT_EQ((*report)["digest"], sha256_hex(MIRT_SOURCE_DIR "/launcher/icon.png"));
        EXPECT_EQ((*report)["missing"], 404);
    });
    EXPECT_EQ(code, 0);
    for (const auto& call : calls()) EXPECT_EQ(call.caller.origin, "mirt://localhost");
}

}  // namespace
}  // namespace mirt::e2e
