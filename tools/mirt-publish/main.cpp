// mirt-publish: the publisher's side of engine updates. Makes the signing keys and key lists,
// signs an engine archive into an update manifest with a release statement, refreshes the
// statement, lays out the files a web server serves, and checks a release with the
// application's own checks.

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "keys.hpp"
#include "label.hpp"
#include "mirt/bundle_manager/archive_label.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/trust.hpp"
#include "mirt/bundle_manager/version.hpp"
#include "mirt/config.hpp"
#include "mirt/crypto.hpp"
#include "release.hpp"
#include "support/atomic_file.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace {

constexpr const char* USAGE = R"(usage:
  mirt-publish keygen --out DIR
      Makes an Ed25519 key pair: the secret key goes to DIR/publisher.key (PKCS#8 PEM,
      owner-only, never replaced); the public key is printed as 64 hex digits.
  mirt-publish sign --key FILE --version V --url URL [--min-app-version V] [--channel C]
                    [--expires-days N] [--rollout P] [--revoke V,V...] [--previous MANIFEST]
                    [--release-key FILE,FILE...] [--keyrings FILE] ARCHIVE
      Prints the update manifest of ARCHIVE: the plain members older clients read (version,
      minAppVersion, url, sha256, signature by the key in FILE, size) and the release
      statement signed by the release keys (default: FILE) for channel C (stable), valid N days
      (30), offered to P% of installs (100), revoking the versions listed. Its seq continues
      the previous manifest's. URL must be https. ARCHIVE must be a ZIP holding server.js;
      when it has no .mirt-version entry, one naming V is added to it first.
  mirt-publish refresh --key FILE --manifest FILE [--release-key FILE,...] [--expires-days N]
      Prints the manifest with its statement signed again: issued now, valid N days (30), seq + 1.
  mirt-publish publish --manifest FILE --out DIR ARCHIVE
      Writes the static layout under DIR: archives/<name>-<version>.zip, channels/<channel>/
      manifest.json and, for the stable channel, manifest.json; prints each file with the
      Cache-Control header to serve it with.
  mirt-publish verify --public-key HEX --manifest FILE [--channel C] ARCHIVE
      Runs the application's own checks with HEX as the built-in publisher key: the key lists,
      the statement's signatures, app, channel, expiry, the plain members, the archive's
      digest, signature and version entry. Prints "ok" and exits 0, or the failure and exits 1.
  mirt-publish keyring init --root HEX,... --release HEX,... [--root-threshold N]
                    [--release-threshold N] [--channels C,...] [--expires-days N] --out DRAFT
      Drafts key list 2, the first after the one built into the application (version 1: the
      publisher key as root and release key). Thresholds 1, channels stable,beta, 365 days.
  mirt-publish keyring next --from DRAFT [the options of init] --out DRAFT
      Drafts the next version; what is not given is carried over.
  mirt-publish keyring sign --key FILE --draft DRAFT --keyrings FILE
      Adds the key's signature to the draft's list in the key lists file (made when missing).
      A threshold of the previous list's root keys and of the draft's own must sign.
  mirt-publish keyring verify --public-key HEX --keyrings FILE
      Follows the key lists from the built-in one and prints the version in force.
  mirt-publish --help
Exit status: 0 success, 1 verification failed, 2 bad arguments or unreadable input.
)";

struct UsageError {
    std::string text;
    bool show_usage = true;
};

struct Args {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;

    std::optional<std::string> take(const std::string& name) {
        auto it = options.find(name);
        if (it == options.end()) return std::nullopt;
        std::string value = it->second;
        options.erase(it);
        return value;
    }
    std::string require(const std::string& name) {
        auto value = take(name);
        if (!value) throw UsageError{"missing " + name};
        if (value->empty()) throw UsageError{name + " must not be empty"};
        return *value;
    }
    // Every option was used and exactly `count` operands were given.
    void finish(std::size_t count) const {
        if (!options.empty()) throw UsageError{"unknown option " + options.begin()->first};
        if (positional.size() < count) throw UsageError{"missing ARCHIVE"};
        if (positional.size() > count) throw UsageError{"unexpected argument " + positional[count]};
    }
};

Args parse_args(const std::vector<std::string>& argv) {
    Args args;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (!arg.starts_with("--")) {
            args.positional.push_back(arg);
            continue;
        }
        if (i + 1 >= argv.size()) throw UsageError{arg + " needs a value"};
        if (!args.options.emplace(arg, argv[++i]).second) throw UsageError{arg + " given twice"};
    }
    return args;
}

int fail(int status, const std::string& text) {
    std::fprintf(stderr, "mirt-publish: %s\n", text.c_str());
    return status;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string read_input(const std::string& what, const std::filesystem::path& file) {
    auto content = mirt::support::read_file(file);
    if (!content)
        throw UsageError{"cannot read " + what + " " + file.string() + ": " + content.error(),
                         false};
    return std::move(*content);
}

int keygen(Args args) {
    std::filesystem::path dir = args.require("--out");
    args.finish(0);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(2, "create " + dir.string() + ": " + ec.message());
    auto key = mirt::publish::generate_key();
    if (!key) return fail(1, key.error());
    auto public_hex = mirt::publish::public_key_hex(**key);
    if (!public_hex) return fail(1, public_hex.error());
    if (auto written = mirt::publish::write_secret_key(**key, dir / "publisher.key"); !written) {
        return fail(2, written.error());
    }
    std::printf("%s\n", public_hex->c_str());
    return 0;
}

namespace bm = mirt::bundle_manager;
using mirt::support::Json;

constexpr std::uint64_t DEFAULT_STATEMENT_DAYS = 30;
constexpr std::uint64_t DEFAULT_KEYRING_DAYS = 365;

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto comma = text.find(',', start);
        std::string item = text.substr(start, comma - start);
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

std::uint64_t number_option(Args& args, const std::string& name, std::uint64_t fallback,
                            std::uint64_t max) {
    auto text = args.take(name);
    if (!text) return fallback;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc{} || end != text->data() + text->size() || value > max) {
        throw UsageError{fmt::format("{} must be a whole number from 0 to {}", name, max)};
    }
    return value;
}

mirt::support::WallTime now_seconds() {
    return std::chrono::floor<std::chrono::seconds>(mirt::support::wall_now());
}

mirt::support::WallTime days_from_now(std::uint64_t days) {
    return now_seconds() + std::chrono::days(days);
}

Json read_json_input(const std::string& what, const std::filesystem::path& file) {
    auto doc = mirt::support::parse_json_strict(read_input(what, file));
    if (!doc) throw UsageError{what + " " + file.string() + ": " + doc.error(), false};
    return std::move(*doc);
}

std::vector<mirt::publish::SecretKey> read_keys(const std::vector<std::string>& files) {
    std::vector<mirt::publish::SecretKey> keys;
    for (const auto& file : files) {
        auto key = mirt::publish::read_secret_key(file);
        if (!key) throw UsageError{key.error(), false};
        keys.push_back(std::move(*key));
    }
    return keys;
}

void check_manifest_fields(const std::string& version, const std::string& url,
                           const std::optional<std::string>& min_app_version) {
    if (auto valid = mirt::bundle_manager::validate_version(version); !valid) {
        throw UsageError{"--version: " + valid.error()};
    }
    if (!url.starts_with("https://")) throw UsageError{"--url must be an absolute https address"};
    if (min_app_version && min_app_version->empty()) {
        throw UsageError{"--min-app-version must not be empty"};
    }
}

// The statement with its signature and the manifest around it, printed.
int print_release(const bm::ReleaseStatement& statement, const std::string& archive_signature,
                  const std::vector<mirt::publish::SecretKey>& release_keys, const Json& keyrings) {
    auto envelope = mirt::publish::sign_envelope(
        bm::RELEASE_PAYLOAD_TYPE, bm::statement_json(statement).dump(), release_keys);
    if (!envelope) return fail(1, envelope.error());
    auto manifest =
        mirt::publish::release_manifest(statement, archive_signature, *envelope, keyrings);
    std::printf("%s\n", manifest.dump(2).c_str());
    return 0;
}

// The key lists a manifest carries: from --keyrings, else the previous manifest's.
Json keyrings_option(Args& args, const Json& fallback) {
    auto file = args.take("--keyrings");
    if (!file) return fallback;
    Json doc = read_json_input("key lists", *file);
    if (auto lists = mirt::publish::read_keyrings(doc); !lists) {
        throw UsageError{"key lists " + *file + ": " + lists.error(), false};
    }
    return doc;
}

int sign(Args args) {
    std::string key_file = args.require("--key");
    std::string version = args.require("--version");
    std::string url = args.require("--url");
    std::optional<std::string> min_app_version = args.take("--min-app-version");
    std::string channel = args.take("--channel").value_or(std::string(bm::STABLE_CHANNEL));
    std::uint64_t days = number_option(args, "--expires-days", DEFAULT_STATEMENT_DAYS, 3650);
    std::uint64_t rollout = number_option(args, "--rollout", 100, 100);
    std::vector<std::string> revoked = split_list(args.take("--revoke").value_or(""));
    std::optional<std::string> previous = args.take("--previous");
    std::vector<std::string> release_files =
        split_list(args.take("--release-key").value_or(key_file));
    std::optional<mirt::publish::ManifestParts> before;
    if (previous) {
        auto parts = mirt::publish::read_manifest_parts(read_input("manifest", *previous));
        if (!parts)
            throw UsageError{"previous manifest " + *previous + ": " + parts.error(), false};
        before = std::move(*parts);
    }
    Json keyrings = keyrings_option(args, before ? before->keyrings : Json::array());
    args.finish(1);
    check_manifest_fields(version, url, min_app_version);
    for (const auto& v : revoked) {
        if (!bm::validate_version(v)) throw UsageError{"--revoke: invalid version " + v};
    }
    if (days == 0) throw UsageError{"--expires-days must be at least 1"};
    auto key = mirt::publish::read_secret_key(key_file);
    if (!key) return fail(2, key.error());
    auto release_keys = read_keys(release_files);
    if (auto labelled = mirt::publish::label_archive(args.positional[0], version); !labelled) {
        return fail(2, labelled.error());
    }
    std::string archive = read_input("archive", args.positional[0]);
    auto signature = mirt::publish::sign_hex(**key, bytes_of(archive));
    if (!signature) return fail(1, signature.error());

    bm::ReleaseStatement s;
    s.app = mirt::config::IDENTIFIER;
    s.channel = channel;
    s.version = version;
    s.url = url;
    s.size = archive.size();
    s.sha256 = mirt::crypto::sha256_hex(bytes_of(archive));
    s.min_app_version = min_app_version;
    s.issued = now_seconds();
    s.expires = days_from_now(days);
    s.seq = before ? before->statement.seq + 1 : 1;
    s.revoked = revoked;
    s.rollout = static_cast<unsigned>(rollout);
    return print_release(s, *signature, release_keys, keyrings);
}

int refresh(Args args) {
    std::string key_file = args.require("--key");
    std::string manifest_file = args.require("--manifest");
    std::vector<std::string> release_files =
        split_list(args.take("--release-key").value_or(key_file));
    std::uint64_t days = number_option(args, "--expires-days", DEFAULT_STATEMENT_DAYS, 3650);
    args.finish(0);
    if (days == 0) throw UsageError{"--expires-days must be at least 1"};
    auto parts = mirt::publish::read_manifest_parts(read_input("manifest", manifest_file));
    if (!parts) return fail(2, "manifest " + manifest_file + ": " + parts.error());
    auto release_keys = read_keys(release_files);
    parts->statement.issued = now_seconds();
    parts->statement.expires = days_from_now(days);
    parts->statement.seq += 1;
    return print_release(parts->statement, parts->archive_signature, release_keys, parts->keyrings);
}

// The application's checks of a manifest and its archive, with `public_key` built in.
std::expected<void, std::string> check_release(const std::string& public_key,
                                               const std::string& manifest_text,
                                               const std::string& archive,
                                               const std::optional<std::string>& channel) {
    auto manifest = bm::parse_manifest(manifest_text);
    if (!manifest) return std::unexpected("invalid manifest: " + manifest.error());
    auto legacy = mirt::crypto::verify_bundle_with_key(bytes_of(archive), manifest->sha256,
                                                       manifest->signature, public_key);
    if (!legacy) return std::unexpected(legacy.error());
    if (!manifest->statement) return {};
    bm::Keyring builtin = bm::builtin_keyring();
    builtin.root = builtin.release = bm::KeySet{{public_key}, 1};
    builtin.channels = {channel.value_or(std::string(bm::STABLE_CHANNEL))};
    auto verified = bm::verify_statement(*manifest, builtin, channel, mirt::support::wall_now());
    if (!verified) return std::unexpected(verified.error().text);
    if (auto delivery = bm::check_delivery(*manifest, verified->statement); !delivery) {
        return std::unexpected(delivery.error().text);
    }
    return bm::require_archive_version(bytes_of(archive), verified->statement.version);
}

int verify(Args args) {
    std::string public_key = args.require("--public-key");
    std::string manifest_file = args.require("--manifest");
    std::optional<std::string> channel = args.take("--channel");
    args.finish(1);
    std::string manifest_text = read_input("manifest", manifest_file);
    std::string archive = read_input("archive", args.positional[0]);
    if (auto checked = check_release(public_key, manifest_text, archive, channel); !checked) {
        return fail(1, checked.error());
    }
    std::printf("ok\n");
    return 0;
}

int publish_layout(Args args) {
    std::string manifest_file = args.require("--manifest");
    std::string out = args.require("--out");
    args.finish(1);
    std::string manifest_text = read_input("manifest", manifest_file);
    std::string archive = read_input("archive", args.positional[0]);
    auto parts = mirt::publish::read_manifest_parts(manifest_text);
    if (!parts) return fail(2, "manifest " + manifest_file + ": " + parts.error());
    auto manifest = bm::parse_manifest(manifest_text).value();
    if (auto delivery = bm::check_delivery(manifest, parts->statement); !delivery) {
        return fail(1, delivery.error().text);
    }
    if (auto digest = mirt::crypto::verify_digest(bytes_of(archive), parts->statement.sha256);
        !digest) {
        return fail(1, digest.error());
    }
    auto lines = mirt::publish::write_layout(out, manifest_text, parts->statement, archive);
    if (!lines) return fail(2, lines.error());
    for (const auto& line : *lines) std::printf("%s\n", line.c_str());
    return 0;
}

// ---- key lists ----

bm::KeySet key_set_option(Args& args, const std::string& keys_name,
                          const std::string& threshold_name, const bm::KeySet& fallback) {
    bm::KeySet set = fallback;
    if (auto keys = args.take(keys_name)) set.keys = split_list(*keys);
    set.threshold = number_option(args, threshold_name, set.threshold, 1000);
    return set;
}

int write_draft(Args& args, bm::Keyring keyring) {
    std::string out = args.require("--out");
    keyring.root = key_set_option(args, "--root", "--root-threshold", keyring.root);
    keyring.release = key_set_option(args, "--release", "--release-threshold", keyring.release);
    if (auto channels = args.take("--channels")) keyring.channels = split_list(*channels);
    keyring.expires =
        days_from_now(number_option(args, "--expires-days", DEFAULT_KEYRING_DAYS, 36500));
    args.finish(0);
    std::string payload = bm::keyring_json(keyring).dump(2) + "\n";
    // Read back as the application reads it: a draft it would refuse is never written.
    if (auto valid = bm::parse_keyring(payload); !valid) {
        throw UsageError{"key list: " + valid.error(), false};
    }
    if (auto written = mirt::support::write_file_atomic(out, payload); !written) {
        return fail(2, "write " + out + ": " + written.error());
    }
    std::printf("key list %llu drafted in %s\n", static_cast<unsigned long long>(keyring.version),
                out.c_str());
    return 0;
}

bm::Keyring read_draft(const std::string& file) {
    auto keyring = bm::parse_keyring(read_input("key list draft", file));
    if (!keyring) throw UsageError{"key list draft " + file + ": " + keyring.error(), false};
    return *keyring;
}

int keyring_init(Args args) {
    bm::Keyring keyring;
    keyring.version = 2;
    keyring.channels = {"stable", "beta"};
    return write_draft(args, keyring);
}

int keyring_next(Args args) {
    bm::Keyring keyring = read_draft(args.require("--from"));
    keyring.version += 1;
    return write_draft(args, keyring);
}

int keyring_sign(Args args) {
    std::string key_file = args.require("--key");
    std::string draft_file = args.require("--draft");
    std::string keyrings_file = args.require("--keyrings");
    args.finish(0);
    std::string payload = read_input("key list draft", draft_file);
    bm::Keyring draft = read_draft(draft_file);
    std::vector<bm::Envelope> lists;
    if (std::filesystem::exists(keyrings_file)) {
        auto read = mirt::publish::read_keyrings(read_json_input("key lists", keyrings_file));
        if (!read) return fail(2, keyrings_file + ": " + read.error());
        lists = std::move(*read);
    }
    auto same_version = std::ranges::find_if(lists, [&](const bm::Envelope& list) {
        auto parsed = bm::parse_keyring(list.payload);
        return parsed && parsed->version == draft.version;
    });
    if (same_version == lists.end()) {
        lists.push_back({std::string(bm::KEYRING_PAYLOAD_TYPE), payload, {}});
        same_version = lists.end() - 1;
    } else if (same_version->payload != payload) {
        return fail(2, fmt::format("{} holds another key list {}; sign that draft or remove it",
                                   keyrings_file, draft.version));
    }
    auto key = mirt::publish::read_secret_key(key_file);
    if (!key) return fail(2, key.error());
    if (auto added = mirt::publish::add_signature(*same_version, **key); !added) {
        return fail(1, added.error());
    }
    std::string text = mirt::publish::keyrings_json(lists).dump(2) + "\n";
    if (auto written = mirt::support::write_file_atomic(keyrings_file, text); !written) {
        return fail(2, "write " + keyrings_file + ": " + written.error());
    }
    std::printf("key list %llu: %zu signatures\n", static_cast<unsigned long long>(draft.version),
                same_version->signatures.size());
    return 0;
}

int keyring_verify(Args args) {
    std::string public_key = args.require("--public-key");
    std::string keyrings_file = args.require("--keyrings");
    args.finish(0);
    auto lists = mirt::publish::read_keyrings(read_json_input("key lists", keyrings_file));
    if (!lists) return fail(2, keyrings_file + ": " + lists.error());
    bm::Keyring builtin = bm::builtin_keyring();
    builtin.root = builtin.release = bm::KeySet{{public_key}, 1};
    auto trusted = bm::advance_keyring(builtin, *lists);
    if (!trusted) return fail(1, trusted.error());
    if (auto current = bm::check_keyring_current(*trusted, mirt::support::wall_now()); !current) {
        return fail(1, current.error());
    }
    std::printf("key list %llu in force\n", static_cast<unsigned long long>(trusted->version));
    return 0;
}

int keyring(const std::vector<std::string>& argv) {
    if (argv.size() < 2) throw UsageError{"missing keyring command"};
    Args args = parse_args({argv.begin() + 2, argv.end()});
    if (argv[1] == "init") return keyring_init(std::move(args));
    if (argv[1] == "next") return keyring_next(std::move(args));
    if (argv[1] == "sign") return keyring_sign(std::move(args));
    if (argv[1] == "verify") return keyring_verify(std::move(args));
    throw UsageError{"unknown keyring command " + argv[1]};
}

int run(const std::vector<std::string>& argv) {
    for (const auto& arg : argv) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
    }
    if (argv.empty()) throw UsageError{"missing command"};
    if (argv[0] == "keyring") return keyring(argv);
    Args args = parse_args({argv.begin() + 1, argv.end()});
    if (argv[0] == "keygen") return keygen(std::move(args));
    if (argv[0] == "sign") return sign(std::move(args));
    if (argv[0] == "verify") return verify(std::move(args));
    if (argv[0] == "refresh") return refresh(std::move(args));
    if (argv[0] == "publish") return publish_layout(std::move(args));
    throw UsageError{"unknown command " + argv[0]};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "mirt-publish: %s\n%s", e.text.c_str(), e.show_usage ? USAGE : "");
        return 2;
    } catch (const std::exception& e) {
        return fail(1, e.what());
    }
}
