#include "mirt/bundle_manager/store.hpp"

#include <unistd.h>

#include "mirt/bundle_manager/text.hpp"
#include "mirt/config.hpp"
#include "platform/system.hpp"
#include "support/atomic_file.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/private_dir.hpp"

namespace mirt::bundle_manager {
namespace {

constexpr const char* ACTIVE_FILE = "active.json";
constexpr const char* PENDING_FILE = "pending.json";
constexpr const char* ENTRY_POINT = "server.js";

std::expected<std::filesystem::path, std::string> data_file(const char* name) {
    auto data = app_data_dir();
    if (!data) return std::unexpected(data.error());
    return *data / name;
}

// Readers never see a half-written pointer: the new bytes replace the file in one rename.
std::expected<void, std::string> write_pointer(const char* name, std::string_view version,
                                               const std::filesystem::path& dir) {
    auto data = app_data_dir();
    if (!data) return std::unexpected(data.error());
    if (auto made = support::make_private_dir(*data); !made) {
        return std::unexpected("create data dir: " + made.error());
    }
    return support::write_file_atomic(*data / name, pointer_json(version, dir));
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir() {
    auto base = platform::data_dir();
    if (!base) return std::unexpected("Could not resolve app data directory");
    return *base / config::IDENTIFIER;
}

std::expected<std::filesystem::path, std::string> bundles_root() {
    auto data = app_data_dir();
    if (!data) return std::unexpected(data.error());
    auto root = *data / "bundles";
    // The data folder holds the user's activity and logs: the user's alone.
    if (auto made = support::make_private_dir(*data); !made) {
        return std::unexpected("create data dir: " + made.error());
    }
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return std::unexpected("create bundles dir: " + support::os_error_text(ec));
    return root;
}

std::string path_text(const std::filesystem::path& path) {
    return support::decode_utf8_lossy(path.native());
}

std::optional<std::filesystem::path> final_component(const std::filesystem::path& path) {
    std::optional<std::filesystem::path> last;
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;
        last = part;
    }
    if (!last || *last == ".." || *last == path.root_directory()) return std::nullopt;
    return last;
}

std::string pointer_json(std::string_view version, const std::filesystem::path& dir) {
    support::Json pointer;
    pointer["version"] = support::decode_utf8_lossy(version);
    pointer["path"] = path_text(dir);
    return pointer.dump(2) + "\n";
}

std::expected<void, std::string> write_active(std::string_view version,
                                              const std::filesystem::path& dir) {
    return write_pointer(ACTIVE_FILE, version, dir);
}

std::expected<void, std::string> write_pending(std::string_view version,
                                               const std::filesystem::path& dir) {
    return write_pointer(PENDING_FILE, version, dir);
}

void clear_pending() {
    // unlink, not remove: whatever else stands at that name (a directory) is not ours to delete.
    if (auto file = data_file(PENDING_FILE)) ::unlink(file->c_str());
}

void remove_stale_pointer_temporaries(const StoreLock&) {
    auto data = app_data_dir();
    if (!data) return;
    for (const char* name : {ACTIVE_FILE, PENDING_FILE}) {
        support::remove_stale_temporaries(*data / name);
    }
}

std::expected<void, std::string> set_active(Store& store, const Bundle& bundle) {
    auto held = store.lock();
    return write_active(bundle.version, bundle.dir);
}

std::expected<void, std::string> set_pending(Store& store, const Bundle& bundle) {
    auto held = store.lock();
    return write_pending(bundle.version, bundle.dir);
}

std::optional<Bundle> pointer_bundle(
    const std::expected<std::filesystem::path, std::string>& pointer, std::string_view label) {
    if (!pointer) return std::nullopt;
    auto text = support::read_file(*pointer);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto json = support::parse_json_strict(*text);
    if (!json) return std::nullopt;
    auto version = support::member_if<std::string>(*json, "version");
    auto path = support::member_if<std::string>(*json, "path");
    if (!version || !path) return std::nullopt;
    std::filesystem::path dir = *path;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(dir / ENTRY_POINT, ec)) {
        log::get(log::BUNDLE_MANAGER)
            ->warn("{} bundle has no {} ({}); ignoring pointer", label, ENTRY_POINT,
                   path_text(dir));
        return std::nullopt;
    }
    return Bundle{std::move(*version), std::move(dir)};
}

std::optional<Bundle> active_bundle() {
    return pointer_bundle(data_file(ACTIVE_FILE), "cached");
}

std::optional<Bundle> pending_bundle() {
    return pointer_bundle(data_file(PENDING_FILE), "pending");
}

}  // namespace mirt::bundle_manager
