// The key list: the built-in version 1, reading and writing the payload, and the chain of newer
// lists signed by their predecessors' root keys.

#include "mirt/bundle_manager/keyring.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "mirt/config.hpp"

namespace mirt::bundle_manager {
namespace {

std::vector<std::string> split_channels(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        auto end = list.find(';');
        if (end != 0) out.emplace_back(list.substr(0, end));
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> parse_channels(const support::Json& doc) {
    auto it = doc.find("channels");
    if (it == doc.end() || !it->is_array() || it->empty()) {
        return std::unexpected("\"channels\" must be a non-empty array of names");
    }
    std::vector<std::string> channels;
    for (const auto& item : *it) {
        if (!item.is_string() || item.get<std::string>().empty()) {
            return std::unexpected("\"channels\" must be a non-empty array of names");
        }
        channels.push_back(item.get<std::string>());
    }
    return channels;
}

std::expected<Keyring, std::string> parse_keyring_doc(const support::Json& doc) {
    if (!doc.is_object()) return std::unexpected("must be a JSON object");
    Keyring keyring;
    auto version = support::member<std::uint64_t>(doc, "version");
    if (!version) return std::unexpected("\"version\" must be an unsigned integer");
    keyring.version = *version;
    auto expires = support::member<std::string>(doc, "expires");
    if (!expires) return std::unexpected("\"expires\" must be a UTC time");
    auto when = support::parse_utc_seconds(*expires);
    if (!when) return std::unexpected("\"expires\": " + when.error());
    keyring.expires = *when;
    auto channels = parse_channels(doc);
    if (!channels) return std::unexpected(channels.error());
    keyring.channels = std::move(*channels);
    auto root = parse_key_set(doc, "root");
    if (!root) return std::unexpected(root.error());
    auto release = parse_key_set(doc, "release");
    if (!release) return std::unexpected(release.error());
    keyring.root = std::move(*root);
    keyring.release = std::move(*release);
    return keyring;
}

// The next list, trusted when both its predecessor's root keys and its own signed it.
std::expected<Keyring, std::string> verify_next(const Keyring& trusted, const Envelope& list) {
    auto next = parse_keyring(list.payload);
    if (!next) return std::unexpected(next.error());
    if (auto old_roots = check_signers(list, trusted.root, "previous root"); !old_roots) {
        return std::unexpected(old_roots.error());
    }
    if (auto own_roots = check_signers(list, next->root, "root"); !own_roots) {
        return std::unexpected(own_roots.error());
    }
    return next;
}

}  // namespace

Keyring builtin_keyring() {
    KeySet publisher{{config::PUBLISHER_KEY}, 1};
    return Keyring{1, std::nullopt, publisher, publisher, split_channels(config::UPDATE_CHANNELS)};
}

std::expected<Keyring, std::string> parse_keyring(std::string_view payload) {
    auto doc = support::parse_json_strict(payload);
    if (!doc) return std::unexpected(doc.error());
    return parse_keyring_doc(*doc);
}

support::Json keyring_json(const Keyring& keyring) {
    support::Json doc = support::Json::object();
    doc["version"] = keyring.version;
    doc["expires"] =
        keyring.expires ? support::Json(support::format_utc_seconds(*keyring.expires)) : nullptr;
    doc["channels"] = keyring.channels;
    doc["root"] = key_set_json(keyring.root);
    doc["release"] = key_set_json(keyring.release);
    return doc;
}

std::expected<Keyring, std::string> advance_keyring(const Keyring& trusted,
                                                    std::span<const Envelope> lists) {
    // Each offered list by its version; the payload is read once to learn it.
    std::map<std::uint64_t, const Envelope*> offered;
    for (const auto& list : lists) {
        auto parsed = parse_keyring(list.payload);
        if (!parsed) return std::unexpected("key list: " + parsed.error());
        if (parsed->version <= trusted.version) continue;
        if (!offered.emplace(parsed->version, &list).second) {
            return std::unexpected(fmt::format("key list {}: given twice", parsed->version));
        }
    }
    Keyring current = trusted;
    for (const auto& [version, list] : offered) {
        if (version != current.version + 1) {
            return std::unexpected(
                fmt::format("key list {}: list {} is missing", version, current.version + 1));
        }
        auto next = verify_next(current, *list);
        if (!next) return std::unexpected(fmt::format("key list {}: {}", version, next.error()));
        current = std::move(*next);
    }
    return current;
}

std::expected<void, std::string> check_keyring_current(const Keyring& keyring,
                                                       support::WallTime now) {
    if (keyring.expires && *keyring.expires <= now) {
        return std::unexpected(fmt::format("key list {} expired on {}", keyring.version,
                                           support::format_utc_seconds(*keyring.expires)));
    }
    return {};
}

bool allows_channel(const Keyring& keyring, std::string_view channel) {
    return std::ranges::find(keyring.channels, channel) != keyring.channels.end();
}

}  // namespace mirt::bundle_manager
