// download: download_bytes of 256 MiB from the loopback HTTPS update server against
// `curl -so /dev/null` of the same address, both trusting the test CA and both run as whole
// processes. download_bytes keeps the archive in memory (it is verified and unpacked from
// there); curl throws it away.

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
    auto bytes = mirt::bundle_manager::download_bytes(url, std::nullopt, mirt::ignore_progress);
    if (!bytes) {
        std::fprintf(stderr, "download_bytes: %s\n", bytes.error().c_str());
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
    bench::run_timed(ours);
    bench::run_timed(curl);

    bench::Series mirt, peer;
    std::vector<double> pairs;
    int n = bench::rounds(5);
    for (int i = 0; i < n; ++i) {
        mirt.add(bench::run_timed(ours));
        peer.add(bench::run_timed(curl));
        pairs.push_back(mirt.wall.back() / peer.wall.back());
    }
    double ratio = bench::median(mirt.wall) / bench::median(peer.wall);
    bench::print_ratio("download", ratio);
    std::printf("  download_bytes process: %s\n", bench::describe(mirt).c_str());
    std::printf("  curl -so /dev/null:     %s\n", bench::describe(peer).c_str());
    std::printf("  median of per-round ratios: %.3f; %.0f MB/s vs %.0f MB/s\n",
                bench::median(pairs),
                static_cast<double>(ARCHIVE_BYTES) / bench::median(mirt.wall) / 1e6,
                static_cast<double>(ARCHIVE_BYTES) / bench::median(peer.wall) / 1e6);
    bench::print_target("download ratio", ratio, 1.1);
    return 0;
}
