#pragma once
// Reading the arguments of the shell's own commands, with the errors pages see.

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"
#include "support/json.hpp"

namespace platform::gtk {

inline std::expected<std::int64_t, std::string> integer_arg(const Json& args, const char* key) {
    auto value = mirt::support::member<std::int64_t>(args, key);
    if (!value) return std::unexpected(fmt::format("invalid args: missing integer \"{}\"", key));
    return *value;
}

inline std::expected<std::string, std::string> string_arg(const Json& args, const char* key) {
    auto value = mirt::support::member<std::string>(args, key);
    if (!value) return std::unexpected(fmt::format("invalid args: missing string \"{}\"", key));
    return std::move(*value);
}

inline std::expected<bool, std::string> bool_arg(const Json& args, const char* key) {
    auto value = mirt::support::member<bool>(args, key);
    if (!value) return std::unexpected(fmt::format("invalid args: missing boolean \"{}\"", key));
    return *value;
}

// The bytes of an array of integers 0 to 255; none for anything else.
inline std::optional<std::vector<std::uint8_t>> byte_values(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    return bytes;
}

// A string argument that may be left out; anything else there counts as left out.
inline std::optional<std::string> optional_string_arg(const Json& args, const char* key) {
    return mirt::support::member_if<std::string>(args, key);
}

}  // namespace platform::gtk
