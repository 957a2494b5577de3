// download: download_bytes of 256 MiB from the loopback HTTPS update server against curl of the
// same address, both trusting the test CA and both run as whole processes, in turn round by
// round. download_bytes keeps the archive in memory (it is verified and unpacked from there);
// the first peer, `curl -so /dev/null`, throws it away, the second writes it to a file in the
// scratch directory as a user fetching the archive would.

#include <cstdio>
#include <cstring>
#include <string>

#include "mirt/bundle_manager/ota.hpp"
#include "support/http.hpp"
#include "support/measure.hpp"
#include "support/update_server.hpp"

namespace {

constexpr std::uint64_t ARCHIVE_BYTES = 256ull << 20;

int download_once(const std::string& url, const char* ca_file) {
    mirt::http::set_default_extra_ca_file(std::filesystem::path(ca_file));
    mirt::bundle_manager::Store store;
    auto bytes =
        mirt::bundle_manager::download_bytes(store, url, std::nullopt, mirt::ignore_progress);
    if (!bytes) {
        std::fprintf(stderr, "download_bytes: %s\n", bytes.error().text.c_str());
        return 1;
    }
    if (bytes->size() != ARCHIVE_BYTES) {
        std::fprintf(stderr, "download_bytes: %zu bytes\n", bytes->size());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) return download_once(argv[2], argv[3]);

    bench::ScratchDir dir("download");
    std::filesystem::create_directories(dir / "root");
    bench::UpdateServer server(dir / "root", dir / "tls");
    std::string url = server.base_url() + "/synthetic/" + std::to_string(ARCHIVE_BYTES);
    std::string ca = server.ca_file();

    std::vector<std::string> ours = {bench::self_exe(), "--once", url, ca};
    std::vector<std::string> curl = {"curl", "-so", "/dev/null", "--fail", "--cacert", ca, url};
    const std::string file = (dir / "archive.zip").string();
    std::vector<std::string> curl_file = {"curl", "-so", file, "--fail", "--cacert", ca, url};
    bench::run_timed(ours);
    bench::run_timed(curl);
    bench::run_timed(curl_file);

    bench::Series mirt, peer, peer_file;
    std::vector<double> pairs, file_pairs;
    int n = bench::rounds(5);
    for (int i = 0; i < n; ++i) {
        mirt.add(bench::run_timed(ours));
        peer.add(bench::run_timed(curl));
        bench::settle_disk();
        peer_file.add(bench::run_timed(curl_file));
        bench::settle_disk();
        pairs.push_back(mirt.wall.back() / peer.wall.back());
        file_pairs.push_back(mirt.wall.back() / peer_file.wall.back());
    }
    const double ratio = bench::median(mirt.wall) / bench::median(peer.wall);
    const double file_ratio = bench::median(mirt.wall) / bench::median(peer_file.wall);
    auto rate = [](const std::vector<double>& wall) {
        return static_cast<double>(ARCHIVE_BYTES) / bench::median(wall) / 1e6;
    };
    bench::print_ratio("download", ratio);
    bench::print_ratio("download-file", file_ratio);
    std::printf("  download_bytes process: %s\n", bench::describe(mirt).c_str());
    std::printf("  curl -so /dev/null:     %s\n", bench::describe(peer).c_str());
    std::printf("  curl -so FILE:          %s\n", bench::describe(peer_file).c_str());
    std::printf("  median of per-round ratios: %.3f vs /dev/null, %.3f vs a file\n",
                bench::median(pairs), bench::median(file_pairs));
    std::printf("  %.0f MB/s; curl %.0f MB/s to /dev/null, %.0f MB/s to a file\n", rate(mirt.wall),
                rate(peer.wall), rate(peer_file.wall));
    bench::print_target("download ratio vs curl to /dev/null", ratio, 1.1);
    bench::print_target("median of per-round ratios vs curl to /dev/null", bench::median(pairs),
                        1.1);
    return 0;
}
