#include "mirt/bundle_manager/probation.hpp"

#include <algorithm>

#include "mirt/bundle_manager/store.hpp"
#include "support/atomic_file.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"

namespace mirt::bundle_manager {
namespace {

std::expected<std::filesystem::path, std::string> record_path(std::string_view name) {
    auto data = app_data_dir();
    if (!data) return std::unexpected(data.error());
    return *data / name;
}

std::optional<support::Json> read_record(std::string_view name) {
    auto path = record_path(name);
    if (!path) return std::nullopt;
    auto text = support::read_file(*path);
    if (!text) return std::nullopt;
    auto json = support::parse_json_strict(*text);
    if (!json) {
        log::get(log::BUNDLE_MANAGER)->warn("ignoring unreadable {}: {}", name, json.error());
        return std::nullopt;
    }
    return std::move(*json);
}

std::expected<void, std::string> write_record(std::string_view name, const support::Json& json) {
    auto data = app_data_dir();
    if (!data) return std::unexpected(data.error());
    std::error_code ec;
    std::filesystem::create_directories(*data, ec);
    if (ec) return std::unexpected("create data dir: " + support::os_error_text(ec));
    return support::write_file_atomic(*data / name, json.dump(2) + "\n");
}

}  // namespace

std::vector<BadVersion> bad_versions() {
    std::vector<BadVersion> out;
    auto json = read_record(BAD_VERSIONS_FILE);
    if (!json || !json->is_array()) return out;
    for (const auto& item : *json) {
        auto version = support::member_if<std::string>(item, "version");
        if (version) {
            out.push_back({*version, support::member_if<std::string>(item, "reason").value_or("")});
        }
    }
    return out;
}

bool is_bad_version(std::string_view version) {
    auto bad = bad_versions();
    return std::any_of(bad.begin(), bad.end(),
                       [&](const BadVersion& entry) { return entry.version == version; });
}

std::expected<void, std::string> mark_bad_version(Store& store, std::string_view version,
                                                  std::string_view reason) {
    std::lock_guard lock(store.BAD_VERSIONS_MUTEX);
    auto bad = bad_versions();
    if (std::any_of(bad.begin(), bad.end(),
                    [&](const BadVersion& entry) { return entry.version == version; })) {
        return {};
    }
    bad.push_back({std::string(version), std::string(reason)});
    support::Json json = support::Json::array();
    for (const auto& entry : bad) {
        support::Json item = support::Json::object();
        item["version"] = entry.version;
        item["reason"] = entry.reason;
        json.push_back(std::move(item));
    }
    return write_record(BAD_VERSIONS_FILE, json);
}

std::expected<void, std::string> begin_probation(std::string_view version, const Bundle& previous) {
    support::Json json = support::Json::object();
    json["version"] = version;
    json["previousVersion"] = previous.version;
    json["previousPath"] = path_text(previous.dir);
    return write_record(PROBATION_FILE, json);
}

std::optional<Probation> probation() {
    auto json = read_record(PROBATION_FILE);
    if (!json) return std::nullopt;
    auto version = support::member_if<std::string>(*json, "version");
    auto previous_version = support::member_if<std::string>(*json, "previousVersion");
    auto previous_path = support::member_if<std::string>(*json, "previousPath");
    if (!version || !previous_version || !previous_path) return std::nullopt;
    Bundle previous{*previous_version, *previous_path};
    std::error_code ec;
    if (!std::filesystem::is_regular_file(previous.dir / "server.js", ec)) return std::nullopt;
    return Probation{*version, std::move(previous)};
}

void end_probation() {
    auto path = record_path(PROBATION_FILE);
    if (!path) return;
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
}

}  // namespace mirt::bundle_manager
