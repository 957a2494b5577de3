#include "support/hex.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>

#include "support/os_error.hpp"

namespace mirt::support {
namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A character as it appears in an error: quoted, with control characters escaped. Each byte
// stands for the character of the same number (so a non-ASCII byte shows as a Latin-1 letter).
std::string quoted_char(unsigned char c) {
    switch (c) {
        case '\'':
            return "'\\''";
        case '\\':
            return "'\\\\'";
        case '\n':
            return "'\\n'";
        case '\r':
            return "'\\r'";
        case '\t':
            return "'\\t'";
        case '\0':
            return "'\\0'";
        default:
            break;
    }
    if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xad) return fmt::format("'\\u{{{:x}}}'", c);
    if (c < 0x80) return fmt::format("'{}'", static_cast<char>(c));
    std::string utf8{static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f))};
    return "'" + utf8 + "'";
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return std::unexpected("Odd number of digits");
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        int value = digit_value(text[i]);
        if (value < 0) {
            return std::unexpected(fmt::format("Invalid character {} at position {}",
                                               quoted_char(static_cast<unsigned char>(text[i])),
                                               i));
        }
        out[i / 2] = static_cast<std::uint8_t>((i % 2 == 0) ? value << 4 : out[i / 2] | value);
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> hex_decode_exact(std::string_view text,
                                                                       std::size_t length) {
    if (text.size() % 2 != 0) return std::unexpected("Odd number of digits");
    if (text.size() / 2 != length) return std::unexpected("Invalid string length");
    return hex_decode(text);
}

std::expected<std::string, std::string> random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        auto n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected("random source: " + last_os_error());
        got += static_cast<std::size_t>(n);
    }
    return hex_encode(raw);
}

}  // namespace mirt::support
