#include <gtest/gtest.h>

#include "support/atomic_file.hpp"
#include "support/hex.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/os_error.hpp"
#include "support/test_env.hpp"

namespace {

using mirt::support::hex_decode;
using mirt::support::hex_decode_exact;
using mirt::support::hex_encode;

TEST(Hex, RoundTripsAndAcceptsEitherCase) {
    std::vector<std::uint8_t> bytes{0x00, 0x7f, 0xab, 0xff};
    EXPECT_EQ(hex_encode(bytes), "007fabff");
    EXPECT_EQ(hex_decode("007FabFF").value(), bytes);
    EXPECT_EQ(hex_decode("").value(), std::vector<std::uint8_t>{});
}

TEST(Hex, ReportsTheDecoderTexts) {
    struct Case {
        std::string input;
        std::string error;
    } cases[] = {
        {"abc", "Odd number of digits"},
        {"zz", "Invalid character 'z' at position 0"},
        {"00g0", "Invalid character 'g' at position 2"},
        {"0 ", "Invalid character ' ' at position 1"},
        {"0\n", "Invalid character '\\n' at position 1"},
    };
    for (const auto& c : cases) {
        auto decoded = hex_decode(c.input);
        ASSERT_FALSE(decoded) << c.input;
        EXPECT_EQ(decoded.error(), c.error);
    }
    EXPECT_EQ(hex_decode_exact("0011", 3).error(), "Invalid string length");
    EXPECT_EQ(hex_decode_exact("001", 2).error(), "Odd number of digits");
    EXPECT_EQ(hex_decode_exact("0011", 2).value().size(), 2u);
}

TEST(Json, StrictParseRejectsDuplicateKeysAtAnyDepthAndAByteOrderMark) {
    EXPECT_TRUE(mirt::support::parse_json_strict(R"({"a":1,"b":{"a":2}})"));
    auto top = mirt::support::parse_json_strict(R"({"a":1,"a":2})");
    ASSERT_FALSE(top);
    EXPECT_EQ(top.error(), "duplicate key \"a\"");
    EXPECT_FALSE(mirt::support::parse_json_strict(R"([{"x":{"y":1,"y":1}}])"));
    auto broken = mirt::support::parse_json_strict("{\"a\":");
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().starts_with("[json.exception"));
    auto marked = mirt::support::parse_json_strict("\xEF\xBB\xBF{\"a\":1}");
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error(),
              "syntax error at line 1, column 1: byte order mark before the JSON text");
}

TEST(Json, CompactOutputKeepsKeyOrderAndWritesDoublesWithAFraction) {
    mirt::support::Json j;
    j["z"] = 1;
    j["a"] = 0.0;
    j["m"] = 1800.0;
    j["r"] = 0.49166666666666664;
    j["n"] = nullptr;
    EXPECT_EQ(mirt::support::dump_compact(j),
              R"({"z":1,"a":0.0,"m":1800.0,"r":0.49166666666666664,"n":null})");
}

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
    mirt::test::TempDir dir;
    auto file = dir / "active.json";
    ASSERT_TRUE(mirt::support::write_file_atomic(file, "old\n"));
    ASSERT_TRUE(mirt::support::write_file_atomic(file, "new\n"));
    EXPECT_EQ(mirt::support::read_file(file).value(), "new\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(OsError, NamesTheErrorAndItsNumber) {
    EXPECT_EQ(mirt::support::os_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(mirt::support::read_file("/nonexistent/x").error(),
              "No such file or directory (os error 2)");
}

TEST(HttpStatus, ReasonPhrases) {
    EXPECT_EQ(mirt::http::status_text(404), "404 Not Found");
    EXPECT_EQ(mirt::http::status_text(503), "503 Service Unavailable");
    EXPECT_EQ(mirt::http::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(mirt::http::status_text(599), "599 <unknown status code>");
}

TEST(HttpStatus, SuccessIsTwoHundredThroughTwoNinetyNine) {
    for (int status : {200, 204, 299}) EXPECT_TRUE(mirt::http::is_success(status)) << status;
    for (int status : {0, 101, 199, 300, 304, 409, 500}) {
        EXPECT_FALSE(mirt::http::is_success(status)) << status;
    }
}

}  // namespace
