// Reading and writing release statements, and their agreement with the manifest's plain members.

#include "mirt/bundle_manager/statement.hpp"

#include <fmt/format.h>

#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/version.hpp"

namespace mirt::bundle_manager {
namespace {

using support::Json;

std::expected<std::string, std::string> text_member(const Json& doc, const char* name) {
    auto text = support::member<std::string>(doc, name);
    if (!text || text->empty()) {
        return std::unexpected(fmt::format("\"{}\" must be a non-empty string", name));
    }
    return std::move(*text);
}

std::expected<std::uint64_t, std::string> number_member(const Json& doc, const char* name) {
    auto number = support::member<std::uint64_t>(doc, name);
    if (!number) return std::unexpected(fmt::format("\"{}\" must be an unsigned integer", name));
    return *number;
}

std::expected<support::WallTime, std::string> time_member(const Json& doc, const char* name) {
    auto text = text_member(doc, name);
    if (!text) return std::unexpected(text.error());
    auto when = support::parse_utc_seconds(*text);
    if (!when) return std::unexpected(fmt::format("\"{}\": {}", name, when.error()));
    return *when;
}

std::expected<std::vector<std::string>, std::string> revoked_member(const Json& doc) {
    auto it = doc.find("revoked");
    if (it == doc.end() || !it->is_array()) {
        return std::unexpected("\"revoked\" must be an array of versions");
    }
    std::vector<std::string> versions;
    for (const auto& item : *it) {
        if (!item.is_string() || !validate_version(item.get<std::string>())) {
            return std::unexpected("\"revoked\" must be an array of versions");
        }
        versions.push_back(item.get<std::string>());
    }
    return versions;
}

// Reads every member; the first failure wins.
struct Reader {
    std::optional<std::string> error;

    template <typename T>
    void operator()(T& field, std::expected<T, std::string> value) {
        if (error) return;
        if (value) {
            field = std::move(*value);
        } else {
            error = value.error();
        }
    }
};

std::expected<std::optional<std::string>, std::string> min_app_member(const Json& doc) {
    auto it = doc.find("minAppVersion");
    if (it == doc.end()) return std::unexpected("\"minAppVersion\" must be a string or null");
    if (it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::unexpected("\"minAppVersion\" must be a string or null");
    return std::optional(it->get<std::string>());
}

}  // namespace

std::expected<ReleaseStatement, std::string> parse_statement(std::string_view payload) {
    auto doc = support::parse_json_strict(payload);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return std::unexpected("the statement must be a JSON object");
    ReleaseStatement s;
    Reader read;
    read(s.app, text_member(*doc, "app"));
    read(s.channel, text_member(*doc, "channel"));
    read(s.version, text_member(*doc, "version"));
    read(s.url, text_member(*doc, "url"));
    read(s.size, number_member(*doc, "size"));
    read(s.sha256, text_member(*doc, "sha256"));
    read(s.min_app_version, min_app_member(*doc));
    read(s.issued, time_member(*doc, "issued"));
    read(s.expires, time_member(*doc, "expires"));
    read(s.seq, number_member(*doc, "seq"));
    read(s.revoked, revoked_member(*doc));
    std::uint64_t rollout = 0;
    read(rollout, number_member(*doc, "rollout"));
    if (read.error) return std::unexpected(*read.error);
    if (rollout > 100) return std::unexpected("\"rollout\" must be between 0 and 100");
    s.rollout = static_cast<unsigned>(rollout);
    if (auto valid = validate_version(s.version); !valid) return std::unexpected(valid.error());
    return s;
}

Json statement_json(const ReleaseStatement& s) {
    Json doc = Json::object();
    doc["app"] = s.app;
    doc["channel"] = s.channel;
    doc["version"] = s.version;
    doc["url"] = s.url;
    doc["size"] = s.size;
    doc["sha256"] = s.sha256;
    doc["minAppVersion"] = s.min_app_version ? Json(*s.min_app_version) : Json(nullptr);
    doc["issued"] = support::format_utc_seconds(s.issued);
    doc["expires"] = support::format_utc_seconds(s.expires);
    doc["seq"] = s.seq;
    doc["revoked"] = s.revoked;
    doc["rollout"] = s.rollout;
    return doc;
}

std::expected<void, std::string> check_plain_members(const OtaManifest& manifest,
                                                     const ReleaseStatement& statement) {
    const char* differs = nullptr;
    if (manifest.version != statement.version) {
        differs = "version";
    } else if (manifest.url != statement.url) {
        differs = "url";
    } else if (manifest.sha256 != statement.sha256) {
        differs = "sha256";
    } else if (manifest.size != statement.size) {
        differs = "size";
    } else if (manifest.min_app_version != statement.min_app_version) {
        differs = "minAppVersion";
    }
    if (!differs) return {};
    return std::unexpected(
        fmt::format("the manifest's \"{}\" differs from the signed statement", differs));
}

}  // namespace mirt::bundle_manager
