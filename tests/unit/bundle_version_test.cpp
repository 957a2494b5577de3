#include <gtest/gtest.h>

#include "mirt/bundle_manager/store.hpp"
#include "mirt/bundle_manager/version.hpp"
#include "support/test_env.hpp"

namespace {

namespace bm = mirt::bundle_manager;
using mirt::test::IsolatedHome;
using mirt::test::write_text;

TEST(BundleVersion, ValidatesLengthAndCharacters) {
    struct Case {
        std::string version;
        std::optional<std::string> error;
    } cases[] = {
        {"1", std::nullopt},
        {std::string(64, '9'), std::nullopt},
        {"1.2.3-beta+build_7", std::nullopt},
        {"...", std::nullopt},
        {"+", std::nullopt},
        {"abc", std::nullopt},
        {"", R"(invalid bundle version "")"},
        {std::string(65, '9'), "invalid bundle version \"" + std::string(65, '9') + "\""},
        {"a/b", R"(invalid bundle version "a/b")"},
        {"a\\b", R"(invalid bundle version "a\\b")"},
        {"1 2", R"(invalid bundle version "1 2")"},
        {"v\"1", R"(invalid bundle version "v\"1")"},
        {"é", R"(invalid bundle version "é")"},
        {std::string("a\n\t\r\0\x1b\x7f", 7), R"(invalid bundle version "a\n\t\r\0\u{1b}\u{7f}")"},
        {"\xc2\x85", R"(invalid bundle version "\u{85}")"},
    };
    for (const auto& c : cases) {
        auto checked = bm::validate_version(c.version);
        if (c.error) {
            ASSERT_FALSE(checked) << c.version;
            EXPECT_EQ(checked.error(), *c.error);
        } else {
            EXPECT_TRUE(checked) << c.version << ": " << checked.error();
        }
    }
}

TEST(BundleVersion, PartsKeepEveryPieceAndCountOddOnesAsZero) {
    using P = std::vector<std::uint64_t>;
    struct Case {
        std::string version;
        P parts;
    } cases[] = {
        {"1.2.3", {1, 2, 3}},
        {"", {0}},
        {".1.", {0, 1, 0}},
        {"2.0.0-beta.5", {2, 0, 0}},
        {"2.0+7-x", {2, 0}},
        {"1.3a", {1, 0}},
        {"18446744073709551615", {18446744073709551615ull}},
        {"18446744073709551616.1", {0, 1}},
        {" 1", {0}},
    };
    for (const auto& c : cases) EXPECT_EQ(bm::parts(c.version), c.parts) << c.version;
}

TEST(BundleVersion, OrdersNumerically) {
    struct Case {
        std::string a;
        std::string b;
        bool a_lt_b;
        bool b_lt_a;
    } cases[] = {
        {"1.9", "1.10", true, false},
        {"1.2", "1.2.0", false, false},
        {"2.0.0-beta", "2.0.0", false, false},
        {"2.0.0+7", "2.0.0", false, false},
        {"1.3a", "1.1", true, false},
        {"99999999999999999999", "0", false, false},
        {"", "0", false, false},
        {"", "0.0", false, false},
        {"1.0.1", "1.1", true, false},
        {"0.9", "1", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bm::version_lt(c.a, c.b), c.a_lt_b) << c.a << " < " << c.b;
        EXPECT_EQ(bm::version_lt(c.b, c.a), c.b_lt_a) << c.b << " < " << c.a;
    }
}

TEST(BundleVersion, ShouldInstallLooksPastANewerPendingBundle) {
    IsolatedHome home;
    auto pending_dir = home.root() / "p";
    write_text(pending_dir / "server.js", "");
    struct Case {
        std::optional<std::string> pending;
        std::string candidate;
        std::optional<std::string> newer;
        bool install;
    } cases[] = {
        {"1.5", "1.5", "1.5", false},
        {"1.5", "1.6", "1.5", true},
        {std::nullopt, "1.5", std::nullopt, true},
        {std::nullopt, "1.4.0", std::nullopt, false},
        {"1.3", "1.5", std::nullopt, true},  // an older leftover is no reason to wait
    };
    for (const auto& c : cases) {
        bm::clear_pending();
        if (c.pending) {
            ASSERT_TRUE(bm::write_pending(*c.pending, pending_dir));
        }
        EXPECT_EQ(bm::pending_newer_than("1.4"), c.newer);
        EXPECT_EQ(bm::should_install("1.4", c.candidate), c.install) << c.candidate;
    }
}

}  // namespace
