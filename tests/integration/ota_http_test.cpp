// The HTTP client against the real loopback HTTPS update server.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/http.hpp"
#include "support/test_env.hpp"
#include "support/update_server.hpp"

namespace {

using namespace std::chrono_literals;
using mirt::http::Client;
using mirt::http::ClientOptions;
using mirt::http::Error;
using mirt::test::UpdateServer;

class HttpClient : public ::testing::Test {
  protected:
    UpdateServer server;

    Client client(std::optional<std::chrono::milliseconds> timeout = 10s) {
        ClientOptions options;
        options.request_timeout = timeout;
        options.use_proxy = false;
        options.extra_ca_file = UpdateServer::ca_file();
        return Client::create(options).value();
    }
};

// A loopback port nobody listens on.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST_F(HttpClient, GetsAFileWithItsLengthAndFollowsRedirects) {
    mirt::test::write_text(server.root() / "a.txt", "hello, update");
    auto response = client().get(server.url("/a.txt"));
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->content_length, 13u);
    EXPECT_EQ(response->body, "hello, update");

    server.set_fault({{"path", "/old"}, {"redirectTo", "/a.txt"}});
    auto redirected = client().get(server.url("/old"));
    ASSERT_TRUE(redirected) << redirected.error().text;
    EXPECT_EQ(redirected->status, 200);
    EXPECT_EQ(redirected->body, "hello, update");
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/a.txt", "/old", "/a.txt"}));
}

TEST_F(HttpClient, PostsABodyAndDeletes) {
    auto posted = client().post(server.url("/__control"), R"({"path":"/x","status":418})",
                                "application/json");
    ASSERT_TRUE(posted) << posted.error().text;
    EXPECT_EQ(posted->status, 200);
    EXPECT_NE(posted->body.find(R"("status":418)"), std::string::npos) << posted->body;
    auto teapot = client().get(server.url("/x"));
    ASSERT_TRUE(teapot);
    EXPECT_EQ(teapot->status, 418);

    auto deleted = client().del(server.url("/__control"));
    ASSERT_TRUE(deleted) << deleted.error().text;
    EXPECT_EQ(deleted->body, "{\"rules\":[]}\n");
    EXPECT_EQ(client().get(server.url("/x"))->status, 404);
}

TEST_F(HttpClient, ReportsStatusesWithTheirReasonPhrase) {
    auto missing = client().get(server.url("/nothing-here"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(mirt::http::status_text(missing->status), "404 Not Found");
    EXPECT_EQ(mirt::http::status_text(503), "503 Service Unavailable");
    EXPECT_EQ(mirt::http::status_text(299), "299 <unknown status code>");
}

TEST_F(HttpClient, StreamsTheBodyAndStopsAtTheHeadWhenAsked) {
    std::size_t received = 0;
    int chunks = 0;
    auto head = client().get_stream(
        server.url("/synthetic/3000000"), [](const mirt::http::Head&) { return true; },
        [&](std::span<const char> chunk) {
            received += chunk.size();
            ++chunks;
            return true;
        });
    ASSERT_TRUE(head) << head.error().text;
    EXPECT_EQ(head->content_length, 3000000u);
    EXPECT_EQ(received, 3000000u);
    EXPECT_GT(chunks, 1);

    bool chunk_seen = false;
    auto stopped = client().get_stream(
        server.url("/synthetic/3000000"), [](const mirt::http::Head& h) { return h.status == 0; },
        [&](std::span<const char>) { return chunk_seen = true; });
    ASSERT_TRUE(stopped) << stopped.error().text;
    EXPECT_EQ(stopped->status, 200);
    EXPECT_FALSE(chunk_seen);
}

TEST_F(HttpClient, NamesTheCauseOfTransportFailures) {
    ClientOptions untrusted;
    untrusted.use_proxy = false;
    untrusted.extra_ca_file = server.root() / "no-such-ca.pem";
    auto tls = Client::create(untrusted).value().get(server.url("/a.txt"));
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.error().stage, Error::Stage::before_response);
    EXPECT_TRUE(tls.error().text.starts_with("TLS error: ")) << tls.error().text;

    auto refused = client().get("https://127.0.0.1:" + std::to_string(closed_port()) + "/");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("connection refused: ")) << refused.error().text;

    server.set_fault({{"path", "/slow"}, {"delayMs", 3000}});
    auto slow = client(300ms).get(server.url("/slow"));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().stage, Error::Stage::before_response);
    EXPECT_TRUE(slow.error().text.starts_with("operation timed out: ")) << slow.error().text;

    server.set_fault({{"path", "/synthetic/100000"}, {"truncateAt", 5000}});
    auto cut = client().get(server.url("/synthetic/100000"));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().stage, Error::Stage::body) << cut.error().text;

    // Nothing at all in answer is a failure before the response.
    server.set_fault({{"path", "/synthetic/100000"}, {"truncateAt", 0}});
    auto empty = client().get(server.url("/synthetic/100000"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().stage, Error::Stage::before_response) << empty.error().text;
}

}  // namespace
