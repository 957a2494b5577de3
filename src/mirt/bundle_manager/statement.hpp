#pragma once
// The signed release statement: what the publisher says about one release on one channel of one
// application, for a limited time. It travels in the manifest's "statement" member as an
// envelope signed by the key list's release keys; the manifest's plain members repeat its fields
// for older clients and must equal them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/time.hpp"

namespace mirt::bundle_manager {

struct OtaManifest;

struct ReleaseStatement {
    std::string app;
    std::string channel;
    std::string version;
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<std::string> min_app_version;
    support::WallTime issued;
    support::WallTime expires;
    std::uint64_t seq = 0;
    std::vector<std::string> revoked;
    unsigned rollout = 100;
    bool operator==(const ReleaseStatement&) const = default;
};

// The payload: {"app", "channel", "version", "url", "size", "sha256", "minAppVersion", "issued",
// "expires", "seq", "revoked", "rollout"}. Errors name the member at fault.
std::expected<ReleaseStatement, std::string> parse_statement(std::string_view payload);
support::Json statement_json(const ReleaseStatement& statement);

// Nothing when the manifest's plain members say what the statement says; else
// "the manifest's \"{}\" differs from the signed statement".
std::expected<void, std::string> check_plain_members(const OtaManifest& manifest,
                                                     const ReleaseStatement& statement);

}  // namespace mirt::bundle_manager
