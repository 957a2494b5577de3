// verify: verify_bundle (SHA-256 digest, then Ed25519 over the archive) of a 256 MiB archive
// against `openssl dgst -sha256` followed by `openssl dgst -sha512` of the same file, the two
// hashes the check amounts to. Both sides run as whole processes that start from the file on
// disk (page cache warm after the first round); the in-process time of verify_bundle alone is
// printed too.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mirt/crypto.hpp"
#include "support/measure.hpp"
#include "support/signing.hpp"

namespace {

constexpr std::size_t ARCHIVE_BYTES = 256u << 20;

std::vector<std::uint8_t> pseudo_random(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::uint64_t state = 0x243F6A8885A308D3ull;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        std::uint64_t word = state ^ (state >> 29);
        std::memcpy(out.data() + i, &word, 8);
    }
    return out;
}

int verify_once(const char* file, const char* sha, const char* signature) {
    bench::MappedFile archive(file);
    auto verified = mirt::crypto::verify_bundle(archive.bytes(), sha, signature);
    if (!verified) std::fprintf(stderr, "verify_bundle: %s\n", verified.error().c_str());
    return verified ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--once") == 0)
        return verify_once(argv[2], argv[3], argv[4]);

    bench::ScratchDir dir("verify");
    auto archive = dir / "archive.zip";
    auto data = pseudo_random(ARCHIVE_BYTES);
    bench::write_bytes(archive, data);
    auto signature = bench::sign_with_dev_key(data);
    if (!signature) bench::fail("this build has no development publisher key to sign with");
    std::string sha = mirt::crypto::sha256_hex(data);

    std::vector<double> in_process;
    int n = bench::rounds(5);
    for (int i = 0; i < n; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto verified = mirt::crypto::verify_bundle(data, sha, *signature);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!verified) bench::fail("verify_bundle: " + verified.error());
        in_process.push_back(took.count());
    }
    data = {};

    std::vector<std::string> ours = {bench::self_exe(), "--once", archive, sha, *signature};
    std::vector<std::string> sha256 = {"openssl", "dgst", "-sha256", archive};
    std::vector<std::string> sha512 = {"openssl", "dgst", "-sha512", archive};
    bench::run_timed(ours);  // warm-up: the file in the page cache for everyone
    bench::run_timed(sha256);

    bench::Series mirt, peer;
    std::vector<double> pairs;
    for (int i = 0; i < n; ++i) {
        auto a = bench::run_timed(ours);
        auto b1 = bench::run_timed(sha256);
        auto b2 = bench::run_timed(sha512);
        mirt.add(a);
        peer.add(b1.wall_s + b2.wall_s, b1.user_s + b1.sys_s + b2.user_s + b2.sys_s);
        pairs.push_back(mirt.wall.back() / peer.wall.back());
    }
    double ratio = bench::median(mirt.wall) / bench::median(peer.wall);
    bench::print_ratio("verify", ratio);
    std::printf("  verify_bundle process:          %s\n", bench::describe(mirt).c_str());
    std::printf("  openssl dgst -sha256 + -sha512: %s\n", bench::describe(peer).c_str());
    std::printf("  median of per-round ratios:     %.3f (cpu ratio %.3f)\n", bench::median(pairs),
                bench::median(mirt.cpu) / bench::median(peer.cpu));
    std::printf("  verify_bundle in-process:       %s (%.0f MB/s over the archive)\n",
                bench::describe_seconds(in_process).c_str(),
                static_cast<double>(ARCHIVE_BYTES) / bench::median(in_process) / 1e6);
    bench::print_target("verify ratio", ratio, 1.15);
    return 0;
}
