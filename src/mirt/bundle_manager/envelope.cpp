// Signed envelopes: reading, writing and counting the keys that signed.

#include "mirt/bundle_manager/envelope.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "mirt/crypto.hpp"
#include "support/hex.hpp"

namespace mirt::bundle_manager {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::expected<std::string, std::string> string_member(const support::Json& doc,
                                                      std::string_view name) {
    auto text = support::member<std::string>(doc, name);
    if (!text) return std::unexpected(fmt::format("envelope: \"{}\" must be a string", name));
    return std::move(*text);
}

bool is_key_hex(const std::string& key) {
    return key.size() == 64 && std::ranges::all_of(key, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::expected<EnvelopeSignature, std::string> parse_signature(const support::Json& item) {
    if (!item.is_object()) return std::unexpected("envelope: a signature must be an object");
    auto keyid = string_member(item, "keyid");
    auto sig = string_member(item, "sig");
    if (!keyid) return std::unexpected(keyid.error());
    if (!sig) return std::unexpected(sig.error());
    auto bytes = crypto::base64_decode(*sig);
    if (!bytes) return std::unexpected("envelope: \"sig\" is not base64");
    return EnvelopeSignature{std::move(*keyid), std::move(*bytes)};
}

}  // namespace

std::string pre_authentication_encoding(std::string_view payload_type, std::string_view payload) {
    return fmt::format("DSSEv1 {} {} {} {}", payload_type.size(), payload_type, payload.size(),
                       payload);
}

std::expected<Envelope, std::string> parse_envelope(const support::Json& doc,
                                                    std::string_view type) {
    if (!doc.is_object()) return std::unexpected("envelope: must be a JSON object");
    Envelope envelope;
    auto payload_type = string_member(doc, "payloadType");
    if (!payload_type) return std::unexpected(payload_type.error());
    if (*payload_type != type) {
        return std::unexpected(
            fmt::format("envelope: payload type \"{}\", expected \"{}\"", *payload_type, type));
    }
    envelope.payload_type = std::move(*payload_type);
    auto payload = string_member(doc, "payload");
    if (!payload) return std::unexpected(payload.error());
    auto decoded = crypto::base64_decode(*payload);
    if (!decoded) return std::unexpected("envelope: \"payload\" is not base64");
    envelope.payload.assign(decoded->begin(), decoded->end());
    auto signatures = doc.find("signatures");
    if (signatures == doc.end() || !signatures->is_array()) {
        return std::unexpected("envelope: \"signatures\" must be an array");
    }
    for (const auto& item : *signatures) {
        auto signature = parse_signature(item);
        if (!signature) return std::unexpected(signature.error());
        envelope.signatures.push_back(std::move(*signature));
    }
    return envelope;
}

support::Json envelope_json(const Envelope& envelope) {
    support::Json signatures = support::Json::array();
    for (const auto& s : envelope.signatures) {
        signatures.push_back({{"keyid", s.keyid}, {"sig", crypto::base64_encode(s.sig)}});
    }
    return {{"payloadType", envelope.payload_type},
            {"payload", crypto::base64_encode(bytes_of(envelope.payload))},
            {"signatures", signatures}};
}

std::expected<void, std::string> check_signers(const Envelope& envelope, const KeySet& set,
                                               std::string_view role) {
    std::string message = pre_authentication_encoding(envelope.payload_type, envelope.payload);
    std::set<std::string> signers;
    for (const auto& signature : envelope.signatures) {
        if (std::ranges::find(set.keys, signature.keyid) == set.keys.end()) continue;
        if (crypto::verify_ed25519(bytes_of(message), signature.sig, signature.keyid)) {
            signers.insert(signature.keyid);
        }
    }
    if (signers.size() < set.threshold) {
        return std::unexpected(
            fmt::format("{} signatures: {} of {} needed", role, signers.size(), set.threshold));
    }
    return {};
}

std::expected<KeySet, std::string> parse_key_set(const support::Json& doc, std::string_view name) {
    auto invalid = [&](std::string_view why) {
        return std::unexpected(fmt::format("\"{}\": {}", name, why));
    };
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_object()) return invalid("must be an object");
    auto keys = it->find("keys");
    auto threshold = it->find("threshold");
    if (keys == it->end() || !keys->is_array()) return invalid("\"keys\" must be an array");
    if (threshold == it->end() || !threshold->is_number_unsigned()) {
        return invalid("\"threshold\" must be an unsigned integer");
    }
    KeySet set;
    set.threshold = threshold->get<std::size_t>();
    for (const auto& key : *keys) {
        if (!key.is_string() || !is_key_hex(key.get<std::string>())) {
            return invalid("a key must be 64 lower-case hex digits");
        }
        if (std::ranges::find(set.keys, key.get<std::string>()) != set.keys.end()) {
            return invalid("a key is listed twice");
        }
        set.keys.push_back(key.get<std::string>());
    }
    if (set.threshold < 1 || set.threshold > set.keys.size()) {
        return invalid("the threshold must be between 1 and the number of keys");
    }
    return set;
}

support::Json key_set_json(const KeySet& set) {
    return {{"keys", set.keys}, {"threshold", set.threshold}};
}

}  // namespace mirt::bundle_manager
