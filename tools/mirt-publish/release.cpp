#include "release.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "mirt/bundle_manager/manifest.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "support/atomic_file.hpp"
#include "support/hex.hpp"

namespace mirt::publish {
namespace {

using bundle_manager::Envelope;
using support::Json;

constexpr const char* MANIFEST_CACHE = "Cache-Control: public, max-age=60, must-revalidate";
constexpr const char* ARCHIVE_CACHE = "Cache-Control: public, max-age=31536000, immutable";

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::expected<void, std::string> write_new(const std::filesystem::path& file,
                                           const std::string& content) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("create " + file.parent_path().string() + ": " + ec.message());
    auto written = support::write_file_atomic(file, content);
    if (!written) return std::unexpected("write " + file.string() + ": " + written.error());
    return {};
}

// An archive is immutable once published: the same name never gets other bytes.
std::expected<void, std::string> place_archive(const std::filesystem::path& file,
                                               const std::string& bytes) {
    if (auto existing = support::read_file(file)) {
        if (*existing == bytes) return {};
        return std::unexpected(file.string() + " is already published with other bytes");
    }
    return write_new(file, bytes);
}

}  // namespace

std::expected<void, std::string> add_signature(Envelope& envelope, const EVP_PKEY& key) {
    auto keyid = public_key_hex(key);
    if (!keyid) return std::unexpected(keyid.error());
    std::string message =
        bundle_manager::pre_authentication_encoding(envelope.payload_type, envelope.payload);
    auto sig_hex = sign_hex(key, bytes_of(message));
    if (!sig_hex) return std::unexpected(sig_hex.error());
    auto sig = support::hex_decode(*sig_hex).value();
    std::erase_if(envelope.signatures, [&](const auto& s) { return s.keyid == *keyid; });
    envelope.signatures.push_back({*keyid, std::move(sig)});
    return {};
}

std::expected<Envelope, std::string> sign_envelope(std::string_view type, std::string payload,
                                                   const std::vector<SecretKey>& keys) {
    Envelope envelope{std::string(type), std::move(payload), {}};
    for (const auto& key : keys) {
        if (auto added = add_signature(envelope, *key); !added) {
            return std::unexpected(added.error());
        }
    }
    return envelope;
}

Json release_manifest(const bundle_manager::ReleaseStatement& s,
                      const std::string& archive_signature, const Envelope& signed_statement,
                      const Json& keyrings) {
    bundle_manager::OtaManifest manifest{
        .version = s.version,
        .min_app_version = s.min_app_version,
        .url = s.url,
        .sha256 = s.sha256,
        .signature = archive_signature,
        .size = s.size,
        .statement = bundle_manager::envelope_json(signed_statement),
        .keyrings = {keyrings.begin(), keyrings.end()}};
    return bundle_manager::manifest_json(manifest);
}

std::expected<ManifestParts, std::string> read_manifest_parts(const std::string& text) {
    auto manifest = bundle_manager::parse_manifest(text);
    if (!manifest) return std::unexpected(manifest.error());
    if (!manifest->statement) return std::unexpected("the manifest carries no signed statement");
    auto envelope =
        bundle_manager::parse_envelope(*manifest->statement, bundle_manager::RELEASE_PAYLOAD_TYPE);
    if (!envelope) return std::unexpected(envelope.error());
    auto statement = bundle_manager::parse_statement(envelope->payload);
    if (!statement) return std::unexpected("statement: " + statement.error());
    ManifestParts parts{std::move(*statement), manifest->signature, Json::array()};
    for (const auto& list : manifest->keyrings) parts.keyrings.push_back(list);
    return parts;
}

std::expected<std::vector<Envelope>, std::string> read_keyrings(const Json& doc) {
    if (!doc.is_array()) return std::unexpected("the key lists file must hold a JSON array");
    std::vector<Envelope> lists;
    for (const auto& item : doc) {
        auto list = bundle_manager::parse_envelope(item, bundle_manager::KEYRING_PAYLOAD_TYPE);
        if (!list) return std::unexpected(list.error());
        lists.push_back(std::move(*list));
    }
    return lists;
}

Json keyrings_json(const std::vector<Envelope>& lists) {
    Json doc = Json::array();
    for (const auto& list : lists) doc.push_back(bundle_manager::envelope_json(list));
    return doc;
}

std::expected<std::vector<std::string>, std::string> write_layout(
    const std::filesystem::path& out, const std::string& manifest_text,
    const bundle_manager::ReleaseStatement& s, const std::string& archive_bytes) {
    auto slash = s.url.rfind('/');
    std::string file = slash == std::string::npos ? "" : s.url.substr(slash + 1);
    if (!std::string_view(s.url).substr(0, slash).ends_with("/archives") ||
        !file.ends_with("-" + s.version + ".zip") || file.size() <= s.version.size() + 5) {
        return std::unexpected("the statement's url must end in /archives/<name>-" + s.version +
                               ".zip: " + s.url);
    }
    std::vector<std::pair<std::filesystem::path, const char*>> written;
    auto archive = out / "archives" / file;
    if (auto placed = place_archive(archive, archive_bytes); !placed) {
        return std::unexpected(placed.error());
    }
    written.emplace_back(archive, ARCHIVE_CACHE);
    std::vector<std::filesystem::path> manifests = {out / "channels" / s.channel / "manifest.json"};
    if (s.channel == bundle_manager::STABLE_CHANNEL) manifests.push_back(out / "manifest.json");
    for (const auto& path : manifests) {
        if (auto placed = write_new(path, manifest_text); !placed) {
            return std::unexpected(placed.error());
        }
        written.emplace_back(path, MANIFEST_CACHE);
    }
    std::vector<std::string> lines;
    for (const auto& [path, header] : written) {
        lines.push_back(fmt::format("{}  {}", path.lexically_relative(out).string(), header));
    }
    return lines;
}

}  // namespace mirt::publish
