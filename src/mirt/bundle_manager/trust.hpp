#pragma once
// Whether an update manifest is to be trusted: the checks on its signed release statement, in
// a fixed order, each failure with its reason code and text, and the state they keep across
// starts in "trust.json" (owner-only, replaced atomically): the newest verified key list, the
// last statement seen on each channel (each channel numbers its statements on its own; any
// entry means statements are now required), the issue time of the last one and the channel the
// user picked.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mirt/bundle_manager/keyring.hpp"
#include "mirt/bundle_manager/statement.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "support/time.hpp"

namespace mirt::bundle_manager {

struct OtaManifest;

inline constexpr std::string_view TRUST_FILE = "trust.json";
// A statement issued longer ago than this makes ota_status say that updates are stale.
inline constexpr auto STALE_AFTER = std::chrono::days(14);

// The last statement accepted on one channel: its number and the digest of its content.
struct SeenStatement {
    std::uint64_t seq = 0;
    std::string sha256;
    bool operator==(const SeenStatement&) const = default;
};

struct TrustState {
    std::optional<Keyring> keyring;             // none: the built-in list
    std::map<std::string, SeenStatement> seen;  // by channel; empty: no statement seen yet
    std::optional<support::WallTime> last_issued;
    std::optional<std::string> channel;
    bool operator==(const TrustState&) const = default;
};

// A missing or unreadable file is the fresh state (unreadable: with a warning).
TrustState load_trust_state();
std::expected<void, std::string> save_trust_state(const TrustState& state);

// The time the checks use: the store's trust clock, else the wall clock.
support::WallTime trust_now(Store& store);

// Whether a manifest must carry a statement before one was ever seen: the store's setting, else
// the build's MIRT_REQUIRE_STATEMENT.
bool statement_required(Store& store);

// The key list in force: the stored one, else the built-in one.
Keyring trusted_keyring();

// The channel the updates follow: the user's pick when the key list still allows it, else the
// build's default.
std::string update_channel();
// Error: "unknown update channel \"{}\"; this install allows: {}".
std::expected<void, std::string> set_update_channel(Store& store, std::string_view channel);

// A failed check: its reason code (reasons.hpp) and its text.
struct Refusal {
    std::string_view reason;
    std::string text;
};

struct TrustVerdict {
    // None: the manifest carries no statement and none is required (today's manifests).
    std::optional<ReleaseStatement> statement;
    // The statement is older than the last one seen: it is passed over without a word.
    bool superseded = false;
};

// The checks that need no memory of earlier statements, in their order: a statement present, the
// key lists from `trusted` on, the release signatures, app and channel (`picked_channel` when
// the list allows it, else the build's), expiry at `now`. Returns the statement and the list in
// force.
struct VerifiedStatement {
    ReleaseStatement statement;
    Keyring keyring;
};
std::expected<VerifiedStatement, Refusal> verify_statement(
    const OtaManifest& manifest, const Keyring& trusted,
    const std::optional<std::string>& picked_channel, support::WallTime now);
// The manifest's plain members equal the statement's, and the archive address is https.
std::expected<void, Refusal> check_delivery(const OtaManifest& manifest,
                                            const ReleaseStatement& statement);

// Runs the checks on `manifest` for the current channel. `on_revoked` handles the statement's
// revoked versions at their place in the order. An accepted statement is recorded.
std::expected<TrustVerdict, Refusal> check_release(
    Store& store, const OtaManifest& manifest,
    const std::function<void(const ReleaseStatement&)>& on_revoked);

// True when the last accepted statement was issued longer ago than STALE_AFTER.
bool updates_stale(Store& store);

}  // namespace mirt::bundle_manager
