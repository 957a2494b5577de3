#include "mirt/system/login_item.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "mirt/config.hpp"
#include "platform/system.hpp"
#include "support/atomic_file.hpp"
#include "support/os_error.hpp"

namespace mirt::system::login_item {
namespace {

namespace fs = std::filesystem;

std::string failed(std::string_view why) {
    return fmt::format("launch at login: {}", why);
}

// The value of `key` in the entry's main group, as written (escapes kept).
std::optional<std::string> entry_value(std::string_view text, std::string_view key) {
    std::istringstream lines{std::string(text)};
    bool main_group = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('[')) {
            main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!main_group || !line.starts_with(key)) continue;
        auto rest = std::string_view(line).substr(key.size());
        while (rest.starts_with(' ')) rest.remove_prefix(1);
        if (!rest.starts_with('=')) continue;
        rest.remove_prefix(1);
        while (rest.starts_with(' ')) rest.remove_prefix(1);
        return std::string(rest);
    }
    return std::nullopt;
}

std::string entry_text(const std::string& exec) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={0}\n"
        "Comment=Starts {0} in the tray when you log in\n"
        "Exec={1}\n"
        "Icon={2}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        config::PRODUCT_NAME, exec, config::IDENTIFIER);
}

}  // namespace

std::optional<fs::path> entry_path() {
    auto dir = platform::config_dir();
    if (!dir) return std::nullopt;
    return *dir / "autostart" / (std::string(config::IDENTIFIER) + ".desktop");
}

std::string quote_exec_arg(std::string_view arg) {
    // Field codes start with '%'; a literal one is doubled.
    std::string out;
    bool needs_quotes = arg.empty();
    for (char c : arg) {
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos)
            needs_quotes = true;
    }
    for (char c : arg) {
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c == '%' ? "%%" : std::string(1, c);
    }
    if (needs_quotes) out = "\"" + out + "\"";
    // The key's value is itself a string with escapes: each backslash is written twice.
    std::string escaped;
    for (char c : out) escaped += c == '\\' ? "\\\\" : std::string(1, c);
    return escaped;
}

std::string exec_for(const fs::path& exe) {
    auto installed = exe.parent_path().parent_path() / "share" / "applications" /
                     (std::string(config::IDENTIFIER) + ".desktop");
    if (auto text = support::read_file(installed)) {
        if (auto exec = entry_value(*text, "Exec"); exec && !exec->empty()) return *exec;
    }
    return quote_exec_arg(exe.string());
}

std::expected<bool, std::string> enabled() {
    auto path = entry_path();
    if (!path) return std::unexpected(failed("no home directory"));
    std::error_code ec;
    if (!fs::exists(*path, ec)) {
        if (ec) return std::unexpected(failed(support::os_error_text(ec)));
        return false;
    }
    auto text = support::read_file(*path);
    if (!text) return std::unexpected(failed(text.error()));
    return entry_value(*text, "Hidden") != "true" &&
           entry_value(*text, "X-GNOME-Autostart-enabled") != "false";
}

std::expected<void, std::string> set_enabled(bool on, const std::optional<fs::path>& given) {
    auto path = entry_path();
    if (!path) return std::unexpected(failed("no home directory"));
    std::error_code ec;
    if (!on) {
        // Only our file: a directory in its place is reported, not removed.
        if (fs::is_directory(fs::symlink_status(*path, ec)))
            return std::unexpected(failed(path->string() + " is a directory"));
        fs::remove(*path, ec);
        if (ec) return std::unexpected(failed(support::os_error_text(ec)));
        return {};
    }
    auto exe = given ? given : platform::current_exe();
    if (!exe) return std::unexpected(failed("cannot locate the running executable"));
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(failed(support::os_error_text(ec)));
    auto written = support::write_file_atomic(*path, entry_text(exec_for(*exe)));
    if (!written) return std::unexpected(failed(written.error()));
    return {};
}

}  // namespace mirt::system::login_item
