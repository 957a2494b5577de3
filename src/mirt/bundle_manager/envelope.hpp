#pragma once
// Signed envelopes in the published DSSE form: a payload type, the payload bytes (base64) and
// signatures, each naming its key. A signature covers the pre-authentication encoding of the
// type and the payload, so the payload is verified as the exact bytes that were signed and no
// canonical JSON is needed. A key id is the key itself: 64 hex digits of the Ed25519 public key.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace mirt::bundle_manager {

inline constexpr std::string_view RELEASE_PAYLOAD_TYPE = "application/vnd.mirt.release+json";
inline constexpr std::string_view KEYRING_PAYLOAD_TYPE = "application/vnd.mirt.keyring+json";

struct EnvelopeSignature {
    std::string keyid;
    std::vector<std::uint8_t> sig;
};

struct Envelope {
    std::string payload_type;
    std::string payload;  // the decoded bytes
    std::vector<EnvelopeSignature> signatures;
};

// A set of public keys (64 lower-case hex digits each, distinct) and how many must sign.
struct KeySet {
    std::vector<std::string> keys;
    std::size_t threshold = 1;
    bool operator==(const KeySet&) const = default;
};

// "DSSEv1 <len(type)> <type> <len(payload)> <payload>", lengths in decimal.
std::string pre_authentication_encoding(std::string_view payload_type, std::string_view payload);

// {"payloadType", "payload", "signatures": [{"keyid", "sig"}]}; the type must be `type`.
// Errors name the member at fault, e.g. "envelope: \"payload\" is not base64".
std::expected<Envelope, std::string> parse_envelope(const support::Json& doc,
                                                    std::string_view type);
support::Json envelope_json(const Envelope& envelope);

// Nothing when at least `set.threshold` distinct keys of the set signed the envelope; else
// "{role} signatures: {n} of {threshold} needed".
std::expected<void, std::string> check_signers(const Envelope& envelope, const KeySet& set,
                                               std::string_view role);

// The members shared by the key lists and statements: a key set, an unsigned number.
std::expected<KeySet, std::string> parse_key_set(const support::Json& doc, std::string_view name);
support::Json key_set_json(const KeySet& set);

}  // namespace mirt::bundle_manager
