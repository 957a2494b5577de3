#include "mirt/support/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace mirt::support {
namespace {

// Code points with the Unicode White_Space property outside ASCII, as UTF-8.
constexpr std::array<std::string_view, 18> wide_spaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F"};
constexpr std::string_view ideographic_space = "\u3000";

bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::size_t space_prefix(std::string_view s) {
    if (!s.empty() && ascii_space(s.front())) return 1;
    for (auto w : wide_spaces) {
        if (s.starts_with(w)) return w.size();
    }
    return s.starts_with(ideographic_space) ? ideographic_space.size() : 0;
}

std::size_t space_suffix(std::string_view s) {
    if (!s.empty() && ascii_space(s.back())) return 1;
    for (auto w : wide_spaces) {
        if (s.ends_with(w)) return w.size();
    }
    return s.ends_with(ideographic_space) ? ideographic_space.size() : 0;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of the well-formed sequence at the start of s, or of its maximal ill-formed subpart
// (negated); s is not empty.
int sequence_length(std::string_view s) {
    auto b0 = static_cast<std::uint8_t>(s[0]);
    if (b0 < 0x80) return 1;
    int need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (static_cast<std::size_t>(i) >= s.size()) return -i;
        auto b = static_cast<std::uint8_t>(s[static_cast<std::size_t>(i)]);
        if (b < lo || b > hi) return -i;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
    while (auto n = space_prefix(text)) text.remove_prefix(n);
    while (auto n = space_suffix(text)) text.remove_suffix(n);
    return text;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        int n = sequence_length(bytes);
        if (n > 0) {
            out.append(bytes.substr(0, static_cast<std::size_t>(n)));
        } else {
            out.append("\uFFFD");
            n = -n;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace mirt::support
