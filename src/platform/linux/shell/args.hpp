#pragma once
// Reading the arguments of the shell's own commands, with the errors pages see.

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>

#include "platform/shell.hpp"

namespace platform::gtk {

inline std::expected<std::int64_t, std::string> integer_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) {
        return std::unexpected(fmt::format("invalid args: missing integer \"{}\"", key));
    }
    return it->get<std::int64_t>();
}

inline std::expected<std::string, std::string> string_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        return std::unexpected(fmt::format("invalid args: missing string \"{}\"", key));
    }
    return it->get<std::string>();
}

}  // namespace platform::gtk
