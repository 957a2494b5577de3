#pragma once
// Hexadecimal coding: lower-case output; input in either case.
// Decoding errors read "Odd number of digits", "Invalid string length" or
// "Invalid character 'c' at position N" (zero-based).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirt::support {

std::string hex_encode(std::span<const std::uint8_t> bytes);
std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text);
// Decodes exactly `length` bytes; any other length is "Invalid string length".
std::expected<std::vector<std::uint8_t>, std::string> hex_decode_exact(std::string_view text,
                                                                       std::size_t length);

// `bytes` bytes from the kernel's random source, as lower-case hex (secrets, tokens).
std::expected<std::string, std::string> random_hex(std::size_t bytes);

}  // namespace mirt::support
