#include "support/release_signing.hpp"

#include "mirt/config.hpp"
#include "mirt/crypto.hpp"

namespace mirt::test {

using bundle_manager::Envelope;

Envelope signed_envelope(std::string_view type, const std::string& payload,
                         std::initializer_list<const Signer*> signers) {
    Envelope envelope{std::string(type), payload, {}};
    std::string message = bundle_manager::pre_authentication_encoding(type, payload);
    for (const Signer* signer : signers) {
        envelope.signatures.push_back({signer->public_key_hex(), signer->sign(bytes_of(message))});
    }
    return envelope;
}

bundle_manager::ReleaseStatement statement_for(std::string_view version, std::string_view url,
                                               std::span<const std::uint8_t> archive,
                                               support::WallTime now) {
    using namespace std::chrono_literals;
    bundle_manager::ReleaseStatement s;
    s.app = config::IDENTIFIER;
    s.channel = "stable";
    s.version = version;
    s.url = url;
    s.size = archive.size();
    s.sha256 = crypto::sha256_hex(archive);
    s.issued = std::chrono::floor<std::chrono::seconds>(now - 1h);
    s.expires = std::chrono::floor<std::chrono::seconds>(now + std::chrono::days(7));
    s.seq = 1;
    return s;
}

bundle_manager::Keyring keyring_of(std::uint64_t version, std::vector<const Signer*> root,
                                   std::vector<const Signer*> release, support::WallTime now) {
    bundle_manager::Keyring keyring;
    keyring.version = version;
    keyring.expires = std::chrono::floor<std::chrono::seconds>(now + std::chrono::days(365));
    keyring.channels = {"stable", "beta"};
    for (const Signer* s : root) keyring.root.keys.push_back(s->public_key_hex());
    for (const Signer* s : release) keyring.release.keys.push_back(s->public_key_hex());
    return keyring;
}

support::Json signed_manifest(const bundle_manager::ReleaseStatement& statement,
                              std::span<const std::uint8_t> archive,
                              std::initializer_list<const Signer*> signers,
                              const std::vector<Envelope>& keyrings) {
    support::Json manifest = support::Json::object();
    manifest["version"] = statement.version;
    if (statement.min_app_version) manifest["minAppVersion"] = *statement.min_app_version;
    manifest["url"] = statement.url;
    manifest["sha256"] = statement.sha256;
    manifest["signature"] = Signer::dev_publisher().sign_hex(archive);
    manifest["size"] = statement.size;
    std::string payload = bundle_manager::statement_json(statement).dump();
    manifest["statement"] = bundle_manager::envelope_json(
        signed_envelope(bundle_manager::RELEASE_PAYLOAD_TYPE, payload, signers));
    if (!keyrings.empty()) {
        support::Json lists = support::Json::array();
        for (const auto& list : keyrings) lists.push_back(bundle_manager::envelope_json(list));
        manifest["keyrings"] = lists;
    }
    return manifest;
}

}  // namespace mirt::test
