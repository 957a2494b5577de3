#pragma once
// The update manifest: the plain members every client reads (version, address, checksum,
// archive signature, size), the signed release statement and the newer key lists. Written by
// the publisher and read by the update check, both here so that they cannot drift apart.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace mirt::bundle_manager {

struct OtaManifest {
    std::string version;
    std::optional<std::string> min_app_version;
    std::string url;
    std::string sha256;
    std::string signature;
    std::optional<std::uint64_t> size;
    // The signed release statement and newer key lists, as envelopes (trust.hpp checks them).
    std::optional<support::Json> statement;
    std::vector<support::Json> keyrings;

    bool operator==(const OtaManifest&) const = default;
};

// Strict: a missing required key, a key given twice or a wrong type is an error.
std::expected<OtaManifest, std::string> parse_manifest(std::string_view text);

// The manifest as its JSON object, members in the order above; an absent minimum version,
// size or statement and an empty list of key lists are left out.
support::Json manifest_json(const OtaManifest& manifest);

}  // namespace mirt::bundle_manager
