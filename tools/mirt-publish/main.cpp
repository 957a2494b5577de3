// mirt-publish: the publisher's side of engine updates. Makes the signing key, signs an engine
// archive into an update manifest, and checks an archive against a manifest and a public key
// with the application's own verification.

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "keys.hpp"
#include "label.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "mirt/bundle_manager/version.hpp"
#include "mirt/crypto.hpp"
#include "support/atomic_file.hpp"
#include "support/json.hpp"

namespace {

constexpr const char* USAGE = R"(usage:
  mirt-publish keygen --out DIR
      Makes an Ed25519 key pair: the secret key goes to DIR/publisher.key (PKCS#8 PEM,
      owner-only, never replaced); the public key is printed as 64 hex digits.
  mirt-publish sign --key FILE --version V --url URL [--min-app-version V] ARCHIVE
      Prints the update manifest of ARCHIVE (version, minAppVersion, url, sha256, signature,
      size), signed with the secret key in FILE. ARCHIVE must be a ZIP holding server.js;
      when it has no .mirt-version entry, one naming V is added to it first.
  mirt-publish verify --public-key HEX --manifest FILE ARCHIVE
      Checks ARCHIVE against the manifest's digest and signature: prints "ok" and exits 0, or
      prints the failure and exits 1.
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

void check_manifest_fields(const std::string& version, const std::string& url,
                           const std::optional<std::string>& min_app_version) {
    if (auto valid = mirt::bundle_manager::validate_version(version); !valid) {
        throw UsageError{"--version: " + valid.error()};
    }
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
        throw UsageError{"--url must be an absolute http or https address"};
    }
    if (min_app_version && min_app_version->empty()) {
        throw UsageError{"--min-app-version must not be empty"};
    }
}

int sign(Args args) {
    std::string key_file = args.require("--key");
    std::string version = args.require("--version");
    std::string url = args.require("--url");
    std::optional<std::string> min_app_version = args.take("--min-app-version");
    args.finish(1);
    check_manifest_fields(version, url, min_app_version);
    auto key = mirt::publish::read_secret_key(key_file);
    if (!key) return fail(2, key.error());
    if (auto labelled = mirt::publish::label_archive(args.positional[0], version); !labelled) {
        return fail(2, labelled.error());
    }
    std::string archive = read_input("archive", args.positional[0]);
    auto signature = mirt::publish::sign_hex(**key, bytes_of(archive));
    if (!signature) return fail(1, signature.error());

    mirt::support::Json manifest = mirt::support::Json::object();
    manifest["version"] = version;
    if (min_app_version) manifest["minAppVersion"] = *min_app_version;
    manifest["url"] = url;
    manifest["sha256"] = mirt::crypto::sha256_hex(bytes_of(archive));
    manifest["signature"] = *signature;
    manifest["size"] = archive.size();
    std::printf("%s\n", manifest.dump(2).c_str());
    return 0;
}

int verify(Args args) {
    std::string public_key = args.require("--public-key");
    std::string manifest_file = args.require("--manifest");
    args.finish(1);
    std::string manifest_text = read_input("manifest", manifest_file);
    std::string archive = read_input("archive", args.positional[0]);
    auto manifest = mirt::bundle_manager::parse_manifest(manifest_text);
    if (!manifest) return fail(1, "invalid manifest: " + manifest.error());
    auto verified = mirt::crypto::verify_bundle_with_key(bytes_of(archive), manifest->sha256,
                                                         manifest->signature, public_key);
    if (!verified) return fail(1, verified.error());
    std::printf("ok\n");
    return 0;
}

int run(const std::vector<std::string>& argv) {
    for (const auto& arg : argv) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
    }
    if (argv.empty()) throw UsageError{"missing command"};
    Args args = parse_args({argv.begin() + 1, argv.end()});
    if (argv[0] == "keygen") return keygen(std::move(args));
    if (argv[0] == "sign") return sign(std::move(args));
    if (argv[0] == "verify") return verify(std::move(args));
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
