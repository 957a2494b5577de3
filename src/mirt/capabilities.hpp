#pragma once
// Which IPC commands pages may call, by the page's origin as the shell knows it. One capability
// grants every window the same permissions for three kinds of page: the embedded pages, the
// engine server's pages and, in development builds only, the development address. Pages of any
// other origin may call nothing.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace mirt::capabilities {

// The application's own commands.
inline constexpr std::string_view BUNDLE_PERMISSION = "allow-bundle-commands";
// Pausing recording, the hiding rules and what was recorded.
inline constexpr std::string_view PRIVACY_PERMISSION = "allow-privacy-commands";

struct Permission {
    std::string_view name;
    std::vector<std::string_view> commands;  // the shell's own as "<group>:<command>"
};

// The permissions the capability grants, in order.
std::span<const Permission> granted_permissions();
// The origins the capability names for this build.
std::vector<std::string_view> allowed_origins();

bool origin_allowed(std::string_view origin);
bool is_allowed(const platform::Caller& caller, std::string_view command);
// Error: "command {} not allowed on origin {}".
std::expected<void, std::string> check(const platform::Caller& caller, std::string_view command);

}  // namespace mirt::capabilities
