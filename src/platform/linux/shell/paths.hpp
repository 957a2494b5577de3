#pragma once
// The "path:" commands: POSIX path text as pages know it from Node's "path" module (no file
// is touched), and the user's folders by name, as the XDG base and user directories name them.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace platform::gtk::paths {

std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
// Right to left until a part is absolute; relative to `cwd` when none is.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string dirname(std::string_view path);
// The last part, without `ext` when it ends with it (and is more than it).
std::string basename(std::string_view path, std::string_view ext = {});
// From the last "." of the last part on; "" when it has none, or only a leading one.
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

// What the application's own folders are made of.
struct Places {
    std::string identifier;              // the application identifier
    std::filesystem::path resource_dir;  // empty when unknown
};

// A folder by its name ("download", "appData", …) or its number (1 to 23, in the order of
// docs/ipc.md). Error: "unknown directory …", or "… folder is not known on this desktop".
std::expected<std::filesystem::path, std::string> directory(const Json& which,
                                                            const Places& places);

// Runs a "path:" command. None when the name is not one of them.
std::optional<std::expected<Json, std::string>> command(std::string_view name, const Json& args,
                                                        const Places& places);

}  // namespace platform::gtk::paths
