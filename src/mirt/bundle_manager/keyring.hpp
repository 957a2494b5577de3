#pragma once
// The publisher's key list: root keys that sign newer key lists, release keys that sign release
// statements, each with a threshold, the channels installs may follow, and an expiry. Version 1
// is built into the application from the publisher key (root and release key, thresholds 1), so
// a publisher with one key changes nothing. A newer list is trusted only when a threshold of the
// previous list's root keys and a threshold of its own root keys signed it, one version at a
// time: losing one of three root keys is survivable, a stolen release key is replaced without a
// new build.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/bundle_manager/envelope.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace mirt::bundle_manager {

struct Keyring {
    std::uint64_t version = 1;
    std::optional<support::WallTime> expires;  // none: never (the built-in list)
    KeySet root;
    KeySet release;
    std::vector<std::string> channels;
    bool operator==(const Keyring&) const = default;
};

// The list built into the application: version 1 from the publisher key and the build's
// channels.
Keyring builtin_keyring();

// The payload {"version", "expires", "channels", "root", "release"}. Errors name the member.
std::expected<Keyring, std::string> parse_keyring(std::string_view payload);
support::Json keyring_json(const Keyring& keyring);

// Follows the newer lists in `lists` (envelopes of KEYRING_PAYLOAD_TYPE, in any order) from
// `trusted` upwards; lists not above `trusted` are passed over. Errors: "key list {n}: {why}".
std::expected<Keyring, std::string> advance_keyring(const Keyring& trusted,
                                                    std::span<const Envelope> lists);

// "key list {n} expired on {time}" when the list's expiry is at or before `now`.
std::expected<void, std::string> check_keyring_current(const Keyring& keyring,
                                                       support::WallTime now);

bool allows_channel(const Keyring& keyring, std::string_view channel);

}  // namespace mirt::bundle_manager
