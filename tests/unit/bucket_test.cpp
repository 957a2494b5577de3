#include "mirt/recording/bucket.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdlib>
#include <random>

#include "mirt/recording/activity_sampler.hpp"

namespace {

using mirt::recording::bot_risk_score;
using mirt::recording::make_bucket;
using mirt::recording::SamplerState;
using mirt::recording::bucket::ActivityBucket;
using mirt::recording::bucket::KeyboardEventSample;
using mirt::recording::bucket::MouseEventSample;
using mirt::support::dump_compact;
using mirt::support::format_double;

std::vector<KeyboardEventSample> keys(std::initializer_list<std::int64_t> intervals) {
    std::vector<KeyboardEventSample> out;
    for (auto ms : intervals) out.push_back({"t", "*", ms});
    return out;
}

std::vector<MouseEventSample> steps(std::initializer_list<double> distances) {
    std::vector<MouseEventSample> out;
    for (double d : distances) out.push_back({"t", 0, 0, d, 0, d});
    return out;
}

TEST(BotRiskScore, WorkedExample) {
    double score =
        bot_risk_score(keys({0, 200, 400, 200, 400, 200}), steps({3, 5, 3, 5, 3, 5, 3, 5, 3, 5}));
    const double reg_keys = 1.0 - std::sqrt(9600.0) / 280.0;
    EXPECT_DOUBLE_EQ(score, 0.6 * reg_keys + 0.4 * 0.75);
    EXPECT_NEAR(score, 0.690044, 1e-6);
}

TEST(BotRiskScore, GatesAndOneSidedInput) {
    const auto ten_equal = steps({4, 4, 4, 4, 4, 4, 4, 4, 4, 4});
    struct Case {
        const char* name;
        std::vector<KeyboardEventSample> keyboard;
        std::vector<MouseEventSample> mouse;
        double expected;
    } cases[] = {
        {"5 keys and 9 steps stay under the gate", keys({0, 100, 100, 100, 100}),
         steps({4, 4, 4, 4, 4, 4, 4, 4, 4}), 0.0},
        {"6 equally spaced keys alone", keys({0, 150, 150, 150, 150, 150}), {}, 0.6},
        {"10 equal steps and 3 keys", keys({0, 0, 120}), ten_equal, 0.4},
        {"zero and negative intervals are dropped", keys({0, 0, -30, 150, 150, 150}), {}, 0.6},
        {"no usable interval", keys({0, 0, 0, 0, 0, 0}), ten_equal, 0.4},
        {"no usable interval, no steps", keys({0, 0, 0, 0, 0, 0}), steps({7}), 0.0},
        {"perfect rhythm on both", keys({0, 90, 90, 90, 90, 90}), ten_equal, 1.0},
        {"very irregular keys add nothing", keys({0, 1, 1, 1, 1, 5000}), ten_equal, 0.4},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(bot_risk_score(c.keyboard, c.mouse), c.expected) << c.name;
    }
}

SamplerState state_with(double tracked, double idle, std::size_t key_count,
                        std::size_t mouse_count) {
    SamplerState state;
    state.bucket_start = "2025-03-04T09:15:00+01:00";
    state.tracked_seconds = tracked;
    state.idle_seconds = idle;
    state.keyboard.assign(key_count, KeyboardEventSample{"t", "*", 0});
    state.mouse.assign(mouse_count, MouseEventSample{"t", 0, 0, 1, 0, 1});
    return state;
}

TEST(ActivityBucket, FloorsBeforeSubtractingAndGuardsTheDivisor) {
    struct Case {
        double tracked, idle;
        std::int64_t tracked_out, active_out;
        double rate;
    } cases[] = {
        {0.0, 0.0, 0, 0, 0.0}, {0.8, 0.0, 0, 0, 0.0}, {12.6, 3.2, 12, 9, 0.6 * (9.0 / 12.0)},
        {3.0, 7.5, 3, 0, 0.0}, {1.9, 0.0, 1, 1, 0.6},
    };
    for (const auto& c : cases) {
        auto b = make_bucket(state_with(c.tracked, c.idle, 0, 0));
        EXPECT_EQ(b.tracked_seconds, c.tracked_out) << c.tracked;
        EXPECT_EQ(b.active_seconds, c.active_out) << c.tracked;
        EXPECT_DOUBLE_EQ(b.activity_rate, c.rate) << c.tracked;
    }
    // d = 1 when nothing was tracked: rates saturate at 1.0 each.
    EXPECT_DOUBLE_EQ(make_bucket(state_with(0.5, 0.0, 20, 40)).activity_rate, 0.4);
}

TEST(ActivityBucket, WritesTheRecordCompactlyInKeyOrder) {
    auto state = state_with(240.4, 60.9, 95, 310);
    state.mouse_total_distance = 48213.5;
    auto b = make_bucket(state);
    EXPECT_EQ(dump_compact(to_json(b)),
              R"({"bucketStart":"2025-03-04T09:15:00+01:00","trackedSeconds":240,)"
              R"("activeSeconds":180,"keyboardCount":95,"mouseCount":310,)"
              R"("mouseTotalDistance":48213.5,"activityRate":0.49166666666666664,)"
              R"("botRiskScore":0.4})");
    EXPECT_EQ(dump_compact(to_json(make_bucket(state_with(0, 0, 0, 0)))),
              R"({"bucketStart":"2025-03-04T09:15:00+01:00","trackedSeconds":0,)"
              R"("activeSeconds":0,"keyboardCount":0,"mouseCount":0,)"
              R"("mouseTotalDistance":0.0,"activityRate":0.0,"botRiskScore":0.0})");
}

// Significant digits and decimal exponent of a plain or exponent-form number.
std::pair<std::string, int> significand(std::string_view text) {
    std::string digits;
    int point = -1, exponent = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            point = static_cast<int>(digits.size());
        } else if (c == 'e' || c == 'E') {
            auto e = text.substr(i + 1);
            if (e.starts_with('+')) e.remove_prefix(1);
            std::from_chars(e.data(), e.data() + e.size(), exponent);
            break;
        } else if (c != '-') {
            digits += c;
        }
    }
    if (point < 0) point = static_cast<int>(digits.size());
    auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) return {"0", 0};
    digits.erase(0, first);
    point -= static_cast<int>(first);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return {digits, point + exponent};
}

TEST(JsonDoubles, AreTheShortestRoundTripDigitsOfToChars) {
    std::mt19937_64 rng(20250304);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> wide(-1e6, 1e6);
    for (int i = 0; i < 300000; ++i) {
        double value = 0.0;
        switch (i % 3) {
            case 0:
                value = std::bit_cast<double>(rng());
                break;
            case 1:
                value = unit(rng);
                break;
            default:
                value = wide(rng);
                break;
        }
        if (!std::isfinite(value)) continue;
        const std::string written = format_double(value);
        char buf[64];
        auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
        ASSERT_EQ(significand(written), significand({buf, end})) << written;
        ASSERT_EQ(std::strtod(written.c_str(), nullptr), value) << written;
        ASSERT_NE(written.find_first_of(".e"), std::string::npos) << written;
        ASSERT_EQ(dump_compact(mirt::support::Json(value)), written);
    }
}

TEST(JsonDoubles, LayOutMagnitudesLikeCommonJsonWriters) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1800.0, "1800.0"},
        {0.49166666666666664, "0.49166666666666664"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e17, "1.5e17"},
        {1e-5, "0.00001"},
        {1.5e-7, "1.5e-7"},
        {-2.5, "-2.5"},
        {3.0e-26, "3e-26"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
    EXPECT_EQ(dump_compact(mirt::support::Json(std::nan(""))), "null");
}

}  // namespace
