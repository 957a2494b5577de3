// memory: peak resident memory of a full update of a 512 MiB archive: download_bytes from the
// loopback HTTPS update server, verify_bundle, install_zip, in one process as the background
// update runs them. The peak comes from the kernel (wait4's ru_maxrss of that process). The
// ratio is the peak over the archive's size; the target is the archive plus 16 MiB.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/ota.hpp"
#include "mirt/crypto.hpp"
#include "support/engine_archive.hpp"
#include "support/http.hpp"
#include "support/measure.hpp"
#include "support/signing.hpp"
#include "support/update_server.hpp"

namespace {

constexpr std::uint64_t ARCHIVE_TARGET = 512ull << 20;

int update_once(char** argv) {
    const char* url = argv[2];
    mirt::http::set_default_extra_ca_file(std::filesystem::path(argv[3]));
    setenv("XDG_DATA_HOME", argv[6], 1);
    mirt::bundle_manager::Store store;
    auto bytes =
        mirt::bundle_manager::download_bytes(store, url, std::nullopt, mirt::ignore_progress);
    if (!bytes) {
        std::fprintf(stderr, "download_bytes: %s\n", bytes.error().text.c_str());
        return 1;
    }
    if (auto verified = mirt::crypto::verify_bundle(*bytes, argv[4], argv[5]); !verified) {
        std::fprintf(stderr, "verify_bundle: %s\n", verified.error().c_str());
        return 1;
    }
    auto installed = mirt::bundle_manager::install_zip(store.lock(), "2.0.0", *bytes, false,
                                                       mirt::ignore_progress);
    if (!installed) {
        std::fprintf(stderr, "install_zip: %s\n", installed.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--once") == 0) return update_once(argv);

    bench::ScratchDir dir("memory");
    std::filesystem::create_directories(dir / "root");
    auto archive_file = dir / "root" / "engine.zip";
    bench::ArchiveShape shape;
    shape.files = 64;
    shape.unpacked_bytes = ARCHIVE_TARGET - (64u << 10);  // headers bring it to about 512 MiB
    shape.binary_share = 1.0;
    shape.store_only = true;
    auto stats = bench::write_engine_archive(archive_file, shape);
    std::string sha, signature;
    {
        bench::MappedFile archive(archive_file);
        sha = mirt::crypto::sha256_hex(archive.bytes());
        auto signed_hex = bench::sign_with_dev_key(archive.bytes());
        if (!signed_hex) bench::fail("this build has no development publisher key to sign with");
        signature = *signed_hex;
    }
    bench::UpdateServer server(dir / "root", dir / "tls");

    std::vector<double> peaks_mib;
    int n = bench::rounds(3);
    for (int i = 0; i < n; ++i) {
        auto data = dir / ("data-" + std::to_string(i));
        auto run = bench::run_timed({bench::self_exe(), "--once", server.base_url() + "/engine.zip",
                                     server.ca_file(), sha, signature, data});
        peaks_mib.push_back(static_cast<double>(run.max_rss_kib) / 1024);
        bench::remove_tree(data);
    }
    double archive_mib = static_cast<double>(stats.archive_bytes) / 1048576;
    double peak = bench::median(peaks_mib);
    bench::print_ratio("memory", peak / archive_mib);
    std::printf("  peak resident: %.1f MiB (median of %d; %.1f .. %.1f)\n", peak, n,
                *std::min_element(peaks_mib.begin(), peaks_mib.end()),
                *std::max_element(peaks_mib.begin(), peaks_mib.end()));
    std::printf("  archive: %.1f MiB, %zu files; limit archive + 16 MiB = %.1f MiB\n", archive_mib,
                stats.files, archive_mib + 16);
    bench::print_target("peak MiB", peak, archive_mib + 16);
    return 0;
}
