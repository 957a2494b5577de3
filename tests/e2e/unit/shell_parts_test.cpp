// The shell's pieces that need no display: the embedded files, origins, bridge messages, and the
// single-instance socket's location.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/linux/shell/bridge.hpp"
#include "platform/linux/shell/embedded.hpp"

namespace platform::gtk {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedFiles, HoldEveryLauncherFileByteForByte) {
    std::set<std::string> on_disk;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(MIRT_SOURCE_DIR) / "launcher")) {
        on_disk.insert("/" + entry.path().filename().string());
    }
    std::set<std::string> embedded;
    for (const auto& file : frontend_files()) embedded.emplace(file.path);
    EXPECT_EQ(embedded, on_disk);
    EXPECT_TRUE(embedded.contains("/icon.png"));
    for (const auto& file : frontend_files()) {
        auto bytes = decompress(file);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(*bytes, read_file(std::filesystem::path(MIRT_SOURCE_DIR) / "launcher" /
                                    std::string(file.path.substr(1))))
            << file.path;
        EXPECT_LT(file.compressed_size, file.size + 16) << file.path;
    }
    auto icon = find_embedded(icon_files(), "/128x128.png");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(decompress(*icon).value(),
              read_file(std::filesystem::path(MIRT_SOURCE_DIR) / "icons" / "128x128.png"));
    // The icons are not part of the frontend the scheme serves.
    EXPECT_EQ(find_embedded(frontend_files(), "/128x128.png"), nullptr);
}

TEST(EmbeddedFiles, CorruptDataIsAnErrorNotShortContent) {
    const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
    EXPECT_FALSE(decompress(EmbeddedFile{"/x.html", garbage, sizeof garbage, 10}));
    const EmbeddedFile& real = frontend_files().front();
    EmbeddedFile wrong_size = real;
    wrong_size.size = real.size + 1;
    auto result = decompress(wrong_size);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("expected"), std::string::npos) << result.error();
}

TEST(EmbeddedFiles, MimeTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/icon.png", "image/png"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/a.b/style.css", "text/css; charset=utf-8"},
        {"/a.b/noext", "application/octet-stream"},
        {"/data.bin", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(Origins, AreSchemeHostAndPortOfTheAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"mirt://localhost/index.html", "mirt://localhost"},
        {"http://127.0.0.1:47340/", "http://127.0.0.1:47340"},
        {"HTTP://Example.COM:8080/a?b#c", "http://example.com:8080"},
        {"http://example.com:80/", "http://example.com"},
        {"https://example.com:443/x", "https://example.com"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"about:blank", "null"},
        {"data:text/html,hi", "null"},
        {"", "null"},
        {"not a uri", "null"},
    };
    for (const auto& [uri, origin] : cases) EXPECT_EQ(origin_of(uri), origin) << uri;
}

TEST(BridgeMessages, ParseAndReject) {
    auto ok = parse_message(R"({"token":"t","origin":"o","cmd":"c","args":{"x":1}})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->token, "t");
    EXPECT_EQ(ok->origin, "o");
    EXPECT_EQ(ok->command, "c");
    EXPECT_EQ(ok->args, Json({{"x", 1}}));
    auto no_args = parse_message(R"({"cmd":"c"})");
    ASSERT_TRUE(no_args);
    EXPECT_EQ(no_args->args, Json::object());
    EXPECT_TRUE(no_args->token.empty());
    for (const char* bad : {"", "[]", "42", R"({"cmd":""})", R"({"cmd":5})", R"({"args":{}})",
                            R"({"cmd":"a","cmd":"b"})", "{"}) {
        EXPECT_FALSE(parse_message(bad)) << bad;
    }
}

TEST(BridgeSecrets, AreRandomHexAndComparedWhole) {
    auto a = make_bridge_secrets();
    auto b = make_bridge_secrets();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->token.size(), 64u);
    EXPECT_EQ(a->token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a->token, b->token);
    EXPECT_NE(a->dispatcher, b->dispatcher);
    EXPECT_TRUE(same_token(a->token, a->token));
    EXPECT_FALSE(same_token(a->token, b->token));
    EXPECT_FALSE(same_token(a->token, a->token.substr(0, 63)));
    EXPECT_FALSE(same_token(a->token, ""));
    EXPECT_FALSE(same_token("", ""));
    // The script carries the token and the dispatcher's name, and nothing else random.
    auto script = bridge_script(*a);
    EXPECT_NE(script.find(a->token), std::string::npos);
    EXPECT_NE(script.find(a->dispatcher), std::string::npos);
}

TEST(EventNames, AllowOnlyASafeCharacterSet) {
    for (const char* good : {"launcher://status", "mirt://update-ready", "a_b:c/d-e", "x"}) {
        EXPECT_TRUE(valid_event_name(good)) << good;
    }
    for (const char* bad : {"", "a b", "a'b", "a\"b", "é", "a\nb", "a;b"}) {
        EXPECT_FALSE(valid_event_name(bad)) << bad;
    }
}

TEST(EventScripts, EncodePayloadAsAsciiJson) {
    BridgeSecrets secrets{"t", "__d"};
    auto script = event_script(secrets, "e://x", Json{{"text", "a\u2028b</script>…'"}});
    EXPECT_EQ(script.find("\u2028"), std::string::npos);
    EXPECT_EQ(script.find("…"), std::string::npos);
    EXPECT_NE(script.find(R"(window["__d"])"), std::string::npos);
}

}  // namespace
}  // namespace platform::gtk
