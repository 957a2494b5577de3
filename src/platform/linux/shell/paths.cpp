#include "platform/linux/shell/paths.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <array>

#include "platform/linux/shell/args.hpp"
#include "platform/system.hpp"

namespace platform::gtk::paths {
namespace {

using Result = std::expected<Json, std::string>;

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// "." and empty parts dropped, ".." taking back the part before it (kept in a relative path
// when there is none to take back; dropped at the root).
std::string normalized_parts(std::string_view path, bool absolute) {
    std::vector<std::string_view> kept;
    for (auto part : segments(path)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(part);
            }
            continue;
        }
        kept.push_back(part);
    }
    std::string text;
    for (auto part : kept) {
        if (!text.empty()) text += '/';
        text += part;
    }
    return text;
}

std::string_view trim_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

bool is_absolute(std::string_view path) {
    return path.starts_with('/');
}

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    bool absolute = is_absolute(path);
    std::string text = normalized_parts(path, absolute);
    if (text.empty() && !absolute) text = ".";
    if (!text.empty() && path.ends_with('/') && text != ".") text += '/';
    if (text == "." && path.ends_with('/')) text = "./";
    return absolute ? "/" + text : text;
}

std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined.empty() ? "." : normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend() && !is_absolute(path); ++it) {
        if (it->empty()) continue;
        path = path.empty() ? *it : *it + "/" + path;
    }
    if (!is_absolute(path)) path = std::string(cwd) + (path.empty() ? "" : "/" + path);
    return "/" + normalized_parts(path, true);
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    std::string_view trimmed = trim_trailing_slashes(path);
    auto slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return ".";
    std::string_view parent = trimmed.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return parent.empty() ? "/" : std::string(parent);
}

std::string basename(std::string_view path, std::string_view ext) {
    std::string_view trimmed = trim_trailing_slashes(path);
    if (trimmed == "/") return "";
    auto slash = trimmed.rfind('/');
    std::string_view base = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) {
        base.remove_suffix(ext.size());
    }
    return std::string(base);
}

std::string extname(std::string_view path) {
    std::string base = basename(path);
    auto first = base.find_first_not_of('.');
    auto dot = base.rfind('.');
    if (first == std::string::npos || dot == std::string::npos || dot < first) return "";
    return base.substr(dot);
}

namespace {

using Path = std::filesystem::path;

std::expected<Path, std::string> known(const char* dir, std::string_view name) {
    if (!dir || !*dir)
        return std::unexpected(fmt::format("the {} folder is not known on this desktop", name));
    return Path(dir);
}

std::expected<Path, std::string> special(GUserDirectory which, std::string_view name) {
    return known(g_get_user_special_dir(which), name);
}

std::expected<Path, std::string> under(std::expected<Path, std::string> base,
                                       std::string_view name) {
    if (!base) return base;
    return *base / name;
}

// $XDG_BIN_HOME, else ~/.local/bin: where the user's own programs go.
std::expected<Path, std::string> executable_dir() {
    if (const char* bin = g_getenv("XDG_BIN_HOME"); bin && g_path_is_absolute(bin))
        return Path(bin);
    return Path(g_get_home_dir()) / ".local" / "bin";
}

std::expected<Path, std::string> app_log_dir(const Places& places) {
    auto dir = log_dir(places.identifier);
    if (!dir) return std::unexpected("the appLog folder is not known on this desktop");
    return *dir;
}

// In the order their numbers count from 1.
constexpr std::array<std::string_view, 23> NAMES = {
    "audio",  "cache",   "config",     "data", "localData", "document", "download",     "picture",
    "public", "video",   "resource",   "temp", "appConfig", "appData",  "appLocalData", "appCache",
    "appLog", "desktop", "executable", "font", "home",      "runtime",  "template"};

std::expected<Path, std::string> named(std::string_view name, const Places& places) {
    const std::string& id = places.identifier;
    if (name == "audio") return special(G_USER_DIRECTORY_MUSIC, name);
    if (name == "cache") return known(g_get_user_cache_dir(), name);
    if (name == "config") return known(g_get_user_config_dir(), name);
    if (name == "data" || name == "localData") return known(g_get_user_data_dir(), name);
    if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS, name);
    if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD, name);
    if (name == "picture") return special(G_USER_DIRECTORY_PICTURES, name);
    if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE, name);
    if (name == "video") return special(G_USER_DIRECTORY_VIDEOS, name);
    if (name == "resource") {
        if (places.resource_dir.empty()) return std::unexpected("the resource folder is not known");
        return places.resource_dir;
    }
    if (name == "temp") return known(g_get_tmp_dir(), name);
    if (name == "appConfig") return under(known(g_get_user_config_dir(), name), id);
    if (name == "appData" || name == "appLocalData")
        return under(known(g_get_user_data_dir(), name), id);
    if (name == "appCache") return under(known(g_get_user_cache_dir(), name), id);
    if (name == "appLog") return app_log_dir(places);
    if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP, name);
    if (name == "executable") return executable_dir();
    if (name == "font") return under(known(g_get_user_data_dir(), name), "fonts");
    if (name == "home") return known(g_get_home_dir(), name);
    if (name == "runtime") return known(g_getenv("XDG_RUNTIME_DIR"), name);
    if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES, name);
    return std::unexpected(fmt::format("unknown directory \"{}\"", name));
}

std::expected<std::vector<std::string>, std::string> strings_arg(const Json& args) {
    auto it = args.find("paths");
    bool ok = it != args.end() && it->is_array();
    std::vector<std::string> parts;
    if (ok) {
        for (const auto& part : *it) {
            if (!part.is_string()) ok = false;
            if (ok) parts.push_back(part.get<std::string>());
        }
    }
    if (!ok) return std::unexpected("invalid args: \"paths\" must be an array of strings");
    return parts;
}

std::string current_dir() {
    char* cwd = g_get_current_dir();
    std::string text = cwd;
    g_free(cwd);
    return text;
}

Result resolve_directory(const Json& args, const Places& places) {
    auto it = args.find("directory");
    auto dir = directory(it == args.end() ? Json() : *it, places);
    if (!dir) return std::unexpected(dir.error());
    auto sub = mirt::support::member<std::string>(args, "path");
    if (sub) return Json(join({dir->string(), *sub}));
    if (sub.error().kind == mirt::support::MemberError::Kind::wrong_type) {
        return std::unexpected("invalid args: \"path\" must be a string");
    }
    return Json(dir->string());
}

// The commands that take one "path" and answer text or a flag.
std::optional<Result> single(std::string_view name, const Json& args) {
    std::string (*text)(std::string_view) = nullptr;
    if (name == "normalize") text = &normalize;
    if (name == "dirname") text = &dirname;
    if (name == "extname") text = &extname;
    if (!text && name != "basename" && name != "is_absolute") return std::nullopt;
    auto path = string_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    if (text) return Json(text(*path));
    if (name == "is_absolute") return Json(is_absolute(*path));
    auto ext = mirt::support::member<std::string>(args, "ext");
    if (!ext && ext.error().kind == mirt::support::MemberError::Kind::wrong_type) {
        return std::unexpected("invalid args: \"ext\" must be a string");
    }
    return Json(basename(*path, ext.value_or("")));
}

}  // namespace

std::expected<Path, std::string> directory(const Json& which, const Places& places) {
    if (which.is_number_integer()) {
        auto n = which.get<std::int64_t>();
        if (n < 1 || n > static_cast<std::int64_t>(NAMES.size())) {
            return std::unexpected(fmt::format("unknown directory {}", n));
        }
        return named(NAMES[static_cast<std::size_t>(n - 1)], places);
    }
    if (!which.is_string()) return std::unexpected("invalid args: missing \"directory\"");
    return named(which.get_ref<const std::string&>(), places);
}

std::optional<Result> command(std::string_view name, const Json& args, const Places& places) {
    if (name == "resolve_directory") return resolve_directory(args, places);
    if (name == "join" || name == "resolve") {
        auto parts = strings_arg(args);
        if (!parts) return std::unexpected(parts.error());
        return Json(name == "join" ? join(*parts) : resolve(*parts, current_dir()));
    }
    return single(name, args);
}

}  // namespace platform::gtk::paths
