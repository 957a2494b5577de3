// The shell's pieces that need no display: the embedded files, origins, bridge messages, and the
// single-instance socket's location.

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/linux/shell/bridge.hpp"
#include "platform/linux/shell/buttons.hpp"
#include "platform/linux/shell/embedded.hpp"
#include "platform/linux/shell/images.hpp"
#include "platform/linux/shell/paths.hpp"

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

// Path text as Node's posix "path" module answers it (values taken from Node), apart from the
// two rules docs/ipc.md states: a base equal to the extension stays, and a name of dots only
// has no extension.
TEST(PathText, FollowsNodesPosixRules) {
    struct Case {
        const char* path;
        const char* normalized;
        const char* dir;
        const char* base;
        const char* ext;
    };
    const Case cases[] = {
        {"", ".", ".", "", ""},
        {"/", "/", "/", "", ""},
        {"//", "/", "/", "", ""},
        {"/a//b/../c/.", "/a/c", "/a//b/../c", ".", ""},
        {"a/b/", "a/b/", "a", "b", ""},
        {"./", "./", ".", ".", ""},
        {"..", "..", ".", "..", ""},
        {"../a/..", "..", "../a", "..", ""},
        {"a/../..", "..", "a/..", "..", ""},
        {"/../a", "/a", "/..", "a", ""},
        {"a/./b/", "a/b/", "a/.", "b", ""},
        {"file.tar.gz", "file.tar.gz", ".", "file.tar.gz", ".gz"},
        {".bashrc", ".bashrc", ".", ".bashrc", ""},
        {"...", "...", ".", "...", ""},
        {"a/b.", "a/b.", "a", "b.", "."},
        {"/x/.a.b", "/x/.a.b", "/x", ".a.b", ".b"},
        {"a//", "a/", ".", "a", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(paths::normalize(c.path), c.normalized);
        EXPECT_EQ(paths::dirname(c.path), c.dir);
        EXPECT_EQ(paths::basename(c.path), c.base);
        EXPECT_EQ(paths::extname(c.path), c.ext);
        EXPECT_EQ(paths::is_absolute(c.path), c.path[0] == '/');
    }
    EXPECT_EQ(paths::join({"a", "", "../b", "/c/"}), "b/c/");
    EXPECT_EQ(paths::join({}), ".");
    EXPECT_EQ(paths::join({"", ""}), ".");
    EXPECT_EQ(paths::basename("/a/b.html", ".html"), "b");
    EXPECT_EQ(paths::basename("a/b.html/", ".html"), "b");
    EXPECT_EQ(paths::basename(".html", ".html"), ".html");
    EXPECT_EQ(paths::resolve({"a", "/b", "c/", "..", "d"}, "/tmp"), "/b/d");
    EXPECT_EQ(paths::resolve({"x/y", ".."}, "/tmp"), "/tmp/x");
    EXPECT_EQ(paths::resolve({}, "/tmp"), "/tmp");
    EXPECT_EQ(paths::resolve({"/a/b/../../.."}, "/tmp"), "/");
}

// Folders by name and by number, the application's own under its identifier, and clear errors.
TEST(PathFolders, FollowTheXdgDirectoriesAndTheIdentifier) {
    const paths::Places places{"dev.example.app", "/opt/app/resources"};
    const std::string data = g_get_user_data_dir();
    const std::pair<Json, std::string> cases[] = {
        {"appData", data + "/dev.example.app"},
        {14, data + "/dev.example.app"},
        {"appConfig", std::string(g_get_user_config_dir()) + "/dev.example.app"},
        {"appCache", std::string(g_get_user_cache_dir()) + "/dev.example.app"},
        {"cache", g_get_user_cache_dir()},
        {2, g_get_user_cache_dir()},
        {"resource", "/opt/app/resources"},
        {"home", g_get_home_dir()},
        {"font", data + "/fonts"},
    };
    for (const auto& [which, expected] : cases) {
        auto dir = paths::directory(which, places);
        ASSERT_TRUE(dir) << which << ": " << dir.error();
        EXPECT_EQ(dir->string(), expected) << which;
    }
    auto log = paths::directory("appLog", places);
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->string().ends_with("/dev.example.app/logs")) << *log;
    for (const auto& [which, error] :
         std::vector<std::pair<Json, std::string>>{{"nowhere", "unknown directory \"nowhere\""},
                                                   {0, "unknown directory 0"},
                                                   {24, "unknown directory 24"},
                                                   {true, "invalid args: missing \"directory\""}}) {
        auto dir = paths::directory(which, places);
        ASSERT_FALSE(dir) << which;
        EXPECT_EQ(dir.error(), error);
    }
    auto joined = paths::command("resolve_directory",
                                 Json{{"directory", "appData"}, {"path", "a/../b.json"}}, places);
    ASSERT_TRUE(joined && *joined);
    EXPECT_EQ(**joined, data + "/dev.example.app/b.json");
}

TEST(WindowButtons, GoToTheSideTheDesktopLayoutNames) {
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"close,minimize,maximize:", false, "close,minimize,maximize:"},
        {"menu:minimize,maximize,close", true, ":minimize,maximize,close"},
        {":close", true, ":close"},
        {"icon,close:menu", false, "close:"},
        {"close:minimize,maximize", false, "close:"},
        {"minimize:close", true, ":close"},
        {"close,maximize", false, "close,maximize:"},
        {" close , minimize :", false, "close,minimize:"},
        {"", false, "close,minimize,maximize:"},
        {"menu:", false, "close,minimize,maximize:"},
    };
    for (const auto& [layout, at_end, own] : cases) {
        auto placement = buttons_placement(layout);
        EXPECT_EQ(placement.at_end, at_end) << layout;
        EXPECT_EQ(placement.layout, own) << layout;
    }
}

TEST(Images, DecodeToRgbaAndRefuseWhatIsNoImageOrTooLarge) {
    // 2x1 RGBA and 1x1 RGB (given an opaque alpha) PNGs.
    const std::vector<std::uint8_t> rgba_png = {
        137, 80,  78,  71, 13,  10,  26,  10, 0,   0,   0,   13,  73, 72,  68,  82, 0,  0,
        0,   2,   0,   0,  0,   1,   8,   6,  0,   0,   0,   244, 34, 127, 138, 0,  0,  0,
        15,  73,  68,  65, 84,  120, 156, 99, 248, 207, 192, 240, 31, 8,   27,  0,  16, 121,
        3,   126, 125, 99, 206, 215, 0,   0,  0,   0,   73,  69,  78, 68,  174, 66, 96, 130};
    const std::vector<std::uint8_t> rgb_png = {
        137, 80,  78,  71, 13, 10,  26,  10, 0,  0,  0,   13,  73,  72, 68,  82, 0, 0,
        0,   1,   0,   0,  0,  1,   8,   2,  0,  0,  0,   144, 119, 83, 222, 0,  0, 0,
        12,  73,  68,  65, 84, 120, 156, 99, 96, 96, 248, 15,  0,   1,  3,   1,  0, 8,
        137, 194, 236, 0,  0,  0,   0,   73, 69, 78, 68,  174, 66,  96, 130};
    auto image = images::decode(rgba_png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(std::pair(image->width, image->height), std::pair(2, 1));
    EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 128}));
    image = images::decode(rgb_png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{0, 0, 255, 255}));

    // A valid 10000x1 PNG, wider than any image accepted.
    const std::vector<std::uint8_t> huge = {
        137, 80,  78,  71,  13,  10, 26,  10,  0,   0,   0,   13,  73,  72,  68,  82, 0,
        0,   39,  16,  0,   0,   0,  1,   8,   6,   0,   0,   0,   120, 222, 180, 11, 0,
        0,   0,   61,  73,  68,  65, 84,  120, 218, 237, 193, 49,  1,   0,   0,   0,  194,
        160, 245, 79,  237, 103, 10, 160, 0,   0,   0,   0,   0,   0,   0,   0,   0,  0,
        0,   0,   0,   0,   0,   0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,  0,
        0,   0,   0,   0,   0,   0,  0,   0,   0,   0,   0,   128, 27,  156, 65,  0,  1,
        229, 79,  254, 223, 0,   0,  0,   0,   73,  69,  78,  68,  174, 66,  96,  130};
    auto refused = images::decode(huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "image: larger than 8192x8192");
    for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3},
                              std::vector<std::uint8_t>(rgba_png.begin(), rgba_png.begin() + 40)}) {
        auto bad = images::decode(bytes);
        ASSERT_FALSE(bad) << bytes.size();
        EXPECT_TRUE(bad.error().starts_with("image: cannot decode")) << bad.error();
    }
}

}  // namespace
}  // namespace platform::gtk
