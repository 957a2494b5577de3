#include "support/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using mirt::support::decode_utf8_lossy;
using mirt::support::is_valid_utf8;
using mirt::support::trim_white_space;

// One decoder for every outside text (window titles, file names, server output): each maximal
// subpart of an ill-formed sequence becomes one U+FFFD, as the Unicode standard recommends.
TEST(Utf8, ReplacesEachMaximalInvalidPrefixOnce) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string input;
        std::string decoded;
    } cases[] = {
        {"", ""},
        {"\x80\x80\x80", r + r + r},  // each stray continuation byte on its own
        {"a\x80"
         "b",
         "a" + r + "b"},
        {"\xC3", r},                 // truncated at the end
        {"x\xF0\x9F\x98", "x" + r},  // four-byte form cut short: one subpart
        {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + r},
        {"\xE0\x80\xAF", r + r + r},  // overlong three-byte form
        {"\xFF"
         "ok\xFE",
         r + "ok" + r},  // bytes that never occur
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated three-byte sequence
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},                                                     // cut short by an ASCII byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.input), c.decoded) << c.input;
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.decoded) << c.input;
    }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(trim_white_space(" \t\r\n a \n\n b \x0B\f"), "a \n\n b");
    EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8"), "x");  // NBSP, U+3000, U+2028
    EXPECT_EQ(trim_white_space("\xE2\x80\xA6"), "\xE2\x80\xA6");  // an ellipsis is not space
    EXPECT_EQ(trim_white_space("  \n "), "");
    EXPECT_EQ(trim_white_space(""), "");
}

}  // namespace
