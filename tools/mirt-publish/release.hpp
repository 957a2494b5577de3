#pragma once
// The signed side of a release: the statement in the manifest, key lists and their signatures,
// and the static layout a web server serves.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "keys.hpp"
#include "mirt/bundle_manager/envelope.hpp"
#include "mirt/bundle_manager/keyring.hpp"
#include "mirt/bundle_manager/statement.hpp"
#include "support/json.hpp"

namespace mirt::publish {

// An envelope signed by each key.
std::expected<bundle_manager::Envelope, std::string> sign_envelope(
    std::string_view type, std::string payload, const std::vector<SecretKey>& keys);
// Adds `key`'s signature to `envelope` (a signature of the same key is replaced).
std::expected<void, std::string> add_signature(bundle_manager::Envelope& envelope,
                                               const EVP_PKEY& key);

// The manifest: the plain members older clients read, the signed statement, the key lists.
// `archive_signature` is the archive's own signature by the publisher key.
support::Json release_manifest(const bundle_manager::ReleaseStatement& statement,
                               const std::string& archive_signature,
                               const bundle_manager::Envelope& signed_statement,
                               const support::Json& keyrings);

// The statement and key lists a manifest carries, unchecked (the publisher's own file).
struct ManifestParts {
    bundle_manager::ReleaseStatement statement;
    std::string archive_signature;
    support::Json keyrings = support::Json::array();
};
std::expected<ManifestParts, std::string> read_manifest_parts(const std::string& text);

// The key lists file: a JSON array of signed lists, one per version, oldest first.
std::expected<std::vector<bundle_manager::Envelope>, std::string> read_keyrings(
    const support::Json& doc);
support::Json keyrings_json(const std::vector<bundle_manager::Envelope>& lists);

// The static layout under `out`: the archive at archives/<file of the url>, the manifest at
// channels/<channel>/manifest.json and, for the stable channel, at manifest.json. Returns the
// files written with the Cache-Control each needs, one "path  header" line each.
std::expected<std::vector<std::string>, std::string> write_layout(
    const std::filesystem::path& out, const std::string& manifest_text,
    const bundle_manager::ReleaseStatement& statement, const std::string& archive_bytes);

}  // namespace mirt::publish
