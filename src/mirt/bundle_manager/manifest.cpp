// The update manifest's reader and writer.

#include "mirt/bundle_manager/manifest.hpp"

#include <fmt/format.h>

#include <utility>

namespace mirt::bundle_manager {
namespace {

std::expected<std::string, std::string> required_string(const support::Json& doc, const char* key) {
    auto text = support::member<std::string>(doc, key);
    if (text) return std::move(*text);
    if (text.error().kind == support::MemberError::Kind::missing) {
        return std::unexpected(fmt::format("missing key \"{}\"", key));
    }
    return std::unexpected(fmt::format("\"{}\" must be a string", key));
}

}  // namespace

std::expected<OtaManifest, std::string> parse_manifest(std::string_view text) {
    auto doc = support::parse_json_strict(text);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return std::unexpected("the manifest must be a JSON object");
    OtaManifest manifest;
    const std::pair<const char*, std::string*> required[] = {{"version", &manifest.version},
                                                             {"url", &manifest.url},
                                                             {"sha256", &manifest.sha256},
                                                             {"signature", &manifest.signature}};
    for (auto [key, field] : required) {
        auto value = required_string(*doc, key);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
    }
    if (auto it = doc->find("minAppVersion"); it != doc->end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected("\"minAppVersion\" must be a string or null");
        manifest.min_app_version = it->get<std::string>();
    }
    if (auto it = doc->find("size"); it != doc->end() && !it->is_null()) {
        if (!it->is_number_unsigned()) {
            return std::unexpected("\"size\" must be an unsigned integer or null");
        }
        manifest.size = it->get<std::uint64_t>();
    }
    if (auto it = doc->find("statement"); it != doc->end()) {
        if (!it->is_object()) return std::unexpected("\"statement\" must be an object");
        manifest.statement = *it;
    }
    if (auto it = doc->find("keyrings"); it != doc->end()) {
        if (!it->is_array()) return std::unexpected("\"keyrings\" must be an array");
        manifest.keyrings.assign(it->begin(), it->end());
    }
    return manifest;
}

support::Json manifest_json(const OtaManifest& manifest) {
    support::Json doc = support::Json::object();
    doc["version"] = manifest.version;
    if (manifest.min_app_version) doc["minAppVersion"] = *manifest.min_app_version;
    doc["url"] = manifest.url;
    doc["sha256"] = manifest.sha256;
    doc["signature"] = manifest.signature;
    if (manifest.size) doc["size"] = *manifest.size;
    if (manifest.statement) doc["statement"] = *manifest.statement;
    if (!manifest.keyrings.empty()) doc["keyrings"] = manifest.keyrings;
    return doc;
}

}  // namespace mirt::bundle_manager
