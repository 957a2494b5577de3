// The release checks and the trust state they keep.

#include "mirt/bundle_manager/trust.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <mutex>

#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/config.hpp"
#include "mirt/crypto.hpp"
#include "mirt/reasons.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"

namespace mirt::bundle_manager {
namespace {

using support::Json;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::expected<std::filesystem::path, std::string> trust_path() {
    auto data = app_data_dir();
    if (!data) return std::unexpected(data.error());
    return *data / TRUST_FILE;
}

std::optional<TrustState> state_from_json(const Json& doc) {
    if (!doc.is_object()) return std::nullopt;
    TrustState state;
    if (auto list = support::member_if<Json>(doc, "keyring")) {
        auto keyring = parse_keyring(list->dump());
        if (!keyring) return std::nullopt;
        state.keyring = std::move(*keyring);
    }
    auto seen = support::member_if<Json>(doc, "seen");
    if (!seen || !seen->is_object()) return std::nullopt;
    for (const auto& [channel, record] : seen->items()) {
        auto seq = support::member_if<std::uint64_t>(record, "seq");
        auto sha256 = support::member_if<std::string>(record, "sha256");
        if (!seq || !sha256) return std::nullopt;
        state.seen[channel] = {*seq, std::move(*sha256)};
    }
    if (auto issued = support::member_if<std::string>(doc, "lastIssued")) {
        auto when = support::parse_utc_seconds(*issued);
        if (!when) return std::nullopt;
        state.last_issued = *when;
    }
    state.channel = support::member_if<std::string>(doc, "channel");
    return state;
}

Json state_json(const TrustState& state) {
    Json doc = Json::object();
    doc["keyring"] = state.keyring ? keyring_json(*state.keyring) : Json(nullptr);
    Json seen = Json::object();
    for (const auto& [channel, record] : state.seen) {
        seen[channel] = {{"seq", record.seq}, {"sha256", record.sha256}};
    }
    doc["seen"] = seen;
    doc["lastIssued"] =
        state.last_issued ? Json(support::format_utc_seconds(*state.last_issued)) : Json(nullptr);
    doc["channel"] = state.channel ? Json(*state.channel) : Json(nullptr);
    return doc;
}

// The user's pick when the list allows it, else the build's default.
std::string channel_in(const std::optional<std::string>& picked, const Keyring& keyring) {
    if (picked && allows_channel(keyring, *picked)) return *picked;
    return config::UPDATE_CHANNEL;
}

Refusal refuse(std::string_view reason, std::string text) {
    return Refusal{reason, std::move(text)};
}

std::expected<std::vector<Envelope>, Refusal> offered_keyrings(const OtaManifest& manifest) {
    std::vector<Envelope> lists;
    for (const auto& item : manifest.keyrings) {
        auto list = parse_envelope(item, KEYRING_PAYLOAD_TYPE);
        if (!list)
            return std::unexpected(refuse(reasons::KEYRING_INVALID, "key list: " + list.error()));
        lists.push_back(std::move(*list));
    }
    return lists;
}

std::expected<void, Refusal> check_audience(const ReleaseStatement& s, std::string_view channel) {
    if (s.app == config::IDENTIFIER && s.channel == channel) return {};
    return std::unexpected(
        refuse(reasons::STATEMENT_MISMATCH,
               fmt::format("the release statement is for {} on channel {}, not {} on channel {}",
                           s.app, s.channel, config::IDENTIFIER, channel)));
}

// A statement that passed the checks up to its number, with what recording it needs.
struct Checked {
    ReleaseStatement statement;
    Keyring keyring;
    std::string digest;
    bool superseded = false;
};

// Envelope present, key lists, signatures, audience, expiry, number. None: no statement and
// none required.
std::expected<std::optional<Checked>, Refusal> check_statement(Store& store,
                                                               const OtaManifest& manifest) {
    TrustState state = load_trust_state();
    if (!manifest.statement) {
        if (state.seen.empty() && !statement_required(store)) return std::nullopt;
        return std::unexpected(
            refuse(reasons::STATEMENT_MISSING, "the manifest carries no signed release statement"));
    }
    auto verified = verify_statement(manifest, state.keyring.value_or(builtin_keyring()),
                                     state.channel, trust_now(store));
    if (!verified) return std::unexpected(verified.error());
    auto& [statement, keyring] = *verified;
    std::string digest = crypto::sha256_hex(bytes_of(statement_json(statement).dump()));
    auto last = state.seen.find(statement.channel);
    bool superseded = last != state.seen.end() && statement.seq < last->second.seq;
    if (last != state.seen.end() && statement.seq == last->second.seq &&
        digest != last->second.sha256) {
        return std::unexpected(refuse(
            reasons::SEQ_CONFLICT,
            fmt::format("another release statement was seen with the same seq {}", statement.seq)));
    }
    return Checked{std::move(statement), std::move(keyring), std::move(digest), superseded};
}

void record(const Checked& checked) {
    TrustState state = load_trust_state();
    state.keyring = checked.keyring.version > 1 ? std::optional(checked.keyring) : std::nullopt;
    state.seen[checked.statement.channel] = {checked.statement.seq, checked.digest};
    state.last_issued = checked.statement.issued;
    if (auto saved = save_trust_state(state); !saved) {
        log::get(log::BUNDLE_MANAGER)
            ->warn("could not record the release statement: {}", saved.error());
    }
}

}  // namespace

std::expected<VerifiedStatement, Refusal> verify_statement(
    const OtaManifest& manifest, const Keyring& trusted,
    const std::optional<std::string>& picked_channel, support::WallTime now) {
    if (!manifest.statement) {
        return std::unexpected(
            refuse(reasons::STATEMENT_MISSING, "the manifest carries no signed release statement"));
    }
    auto lists = offered_keyrings(manifest);
    if (!lists) return std::unexpected(lists.error());
    auto keyring = advance_keyring(trusted, *lists);
    if (!keyring) return std::unexpected(refuse(reasons::KEYRING_INVALID, keyring.error()));
    if (auto current = check_keyring_current(*keyring, now); !current) {
        return std::unexpected(refuse(reasons::KEYRING_EXPIRED, current.error()));
    }
    auto invalid = [](const std::string& why) {
        return std::unexpected(refuse(reasons::STATEMENT_INVALID, "release statement: " + why));
    };
    auto envelope = parse_envelope(*manifest.statement, RELEASE_PAYLOAD_TYPE);
    if (!envelope) return invalid(envelope.error());
    if (auto signed_ = check_signers(*envelope, keyring->release, "release"); !signed_) {
        return invalid(signed_.error());
    }
    auto statement = parse_statement(envelope->payload);
    if (!statement) return invalid(statement.error());
    if (auto audience = check_audience(*statement, channel_in(picked_channel, *keyring));
        !audience) {
        return std::unexpected(audience.error());
    }
    if (statement->expires <= now) {
        return std::unexpected(refuse(
            reasons::UPDATE_EXPIRED,
            "the release statement expired on " + support::format_utc_seconds(statement->expires)));
    }
    return VerifiedStatement{std::move(*statement), std::move(*keyring)};
}

std::expected<void, Refusal> check_delivery(const OtaManifest& manifest,
                                            const ReleaseStatement& s) {
    if (auto same = check_plain_members(manifest, s); !same) {
        return std::unexpected(refuse(reasons::MANIFEST_MISMATCH, same.error()));
    }
    if (!s.url.starts_with("https://")) {
        return std::unexpected(
            refuse(reasons::INSECURE_URL, "the archive address is not https: " + s.url));
    }
    return {};
}

TrustState load_trust_state() {
    auto path = trust_path();
    if (!path) return {};
    auto text = support::read_file(*path);
    if (!text) return {};
    auto doc = support::parse_json_strict(*text);
    auto state = doc ? state_from_json(*doc) : std::nullopt;
    if (!state) {
        log::get(log::BUNDLE_MANAGER)->warn("ignoring unreadable {}", TRUST_FILE);
        return {};
    }
    return *state;
}

std::expected<void, std::string> save_trust_state(const TrustState& state) {
    auto path = trust_path();
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected("create data dir: " + support::os_error_text(ec));
    return support::write_file_atomic(*path, state_json(state).dump(2) + "\n");
}

support::WallTime trust_now(Store& store) {
    return store.settings.lock()->trust_clock.value_or(support::wall_now());
}

bool statement_required(Store& store) {
    return store.settings.lock()->statement_required.value_or(config::REQUIRE_STATEMENT);
}

Keyring trusted_keyring() {
    return load_trust_state().keyring.value_or(builtin_keyring());
}

std::string update_channel() {
    TrustState state = load_trust_state();
    return channel_in(state.channel, state.keyring.value_or(builtin_keyring()));
}

std::expected<void, std::string> set_update_channel(Store& store, std::string_view channel) {
    std::lock_guard lock(store.TRUST_MUTEX);
    TrustState state = load_trust_state();
    Keyring keyring = state.keyring.value_or(builtin_keyring());
    if (!allows_channel(keyring, channel)) {
        return std::unexpected(fmt::format("unknown update channel \"{}\"; this install allows: {}",
                                           channel, fmt::join(keyring.channels, ", ")));
    }
    state.channel = std::string(channel);
    return save_trust_state(state);
}

std::expected<TrustVerdict, Refusal> check_release(
    Store& store, const OtaManifest& manifest,
    const std::function<void(const ReleaseStatement&)>& on_revoked) {
    std::unique_lock lock(store.TRUST_MUTEX);
    auto checked = check_statement(store, manifest);
    if (!checked) return std::unexpected(checked.error());
    if (!*checked) return TrustVerdict{};
    if ((*checked)->superseded) return TrustVerdict{std::move((*checked)->statement), true};
    // The revocations touch the store, whose lock is never taken inside this one.
    lock.unlock();
    on_revoked((*checked)->statement);
    lock.lock();
    if (auto delivery = check_delivery(manifest, (*checked)->statement); !delivery) {
        return std::unexpected(delivery.error());
    }
    record(**checked);
    return TrustVerdict{std::move((*checked)->statement), false};
}

bool updates_stale(Store& store) {
    auto issued = load_trust_state().last_issued;
    return issued && trust_now(store) - *issued > STALE_AFTER;
}

}  // namespace mirt::bundle_manager
