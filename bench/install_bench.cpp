// install: install_zip of a realistic engine archive (about 5,000 files, 80 MiB unpacked, text
// and binary, nested folders; the same bytes every run) against `unzip -qo` and `bsdtar -xf` of
// the same archive into an empty directory. All three run as whole processes from the archive
// file: ours reads it into memory (install_zip's input) and installs it, as a fresh first
// install into an empty data directory. Dirty pages are flushed before every run, so no run
// pays for the previous one's writeback.

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/store.hpp"
#include "mirt/config.hpp"
#include "support/engine_archive.hpp"
#include "support/measure.hpp"

namespace {

namespace fs = std::filesystem;

int install_once(const char* archive_file) {
    auto archive = bench::read_bytes(archive_file);
    auto bundle = mirt::bundle_manager::install_zip("1.0.0", archive, true, mirt::ignore_progress);
    if (!bundle) {
        std::fprintf(stderr, "install_zip: %s\n", bundle.error().c_str());
        return 1;
    }
    return 0;
}

struct TreeSize {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    bool operator==(const TreeSize&) const = default;
};

TreeSize tree_size(const fs::path& dir) {
    TreeSize size;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        ++size.files;
        size.bytes += entry.file_size();
    }
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
        setenv("XDG_DATA_HOME", argv[3], 1);
        return install_once(argv[2]);
    }

    bench::ScratchDir dir("install");
    auto archive = dir / "engine.zip";
    auto stats = bench::write_engine_archive(archive, bench::ArchiveShape{});
    std::printf("archive: %zu files in %zu folders, %.1f MiB unpacked, %.1f MiB packed\n",
                stats.files, stats.directories, static_cast<double>(stats.unpacked_bytes) / 1048576,
                static_cast<double>(stats.archive_bytes) / 1048576);

    struct Contender {
        const char* label;
        std::function<std::vector<std::string>(const fs::path& out)> command;
        std::function<fs::path(const fs::path& out)> tree;
        bench::Series series{};
    };
    std::vector<Contender> contenders = {
        {"install_zip",
         [&](const fs::path& out) {
             return std::vector<std::string>{bench::self_exe(), "--once", archive, out};
         },
         [](const fs::path& out) { return out / mirt::config::IDENTIFIER / "bundles" / "v1.0.0"; }},
        {"unzip -qo",
         [&](const fs::path& out) {
             return std::vector<std::string>{"unzip", "-qo", archive, "-d", out};
         },
         [](const fs::path& out) { return out; }},
        {"bsdtar -xf",
         [&](const fs::path& out) {
             return std::vector<std::string>{"bsdtar", "-xf", archive, "-C", out};
         },
         [](const fs::path& out) { return out; }},
    };

    // Every contender must produce the same tree, or the comparison is void.
    std::optional<TreeSize> reference;
    int n = bench::rounds(5);
    for (int round = -1; round < n; ++round) {  // round -1 warms up and checks the trees
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            auto& c = contenders[(k + static_cast<std::size_t>(round + 1)) % contenders.size()];
            fs::path out = dir / ("out-" + std::to_string(round + 1) + "-" + std::to_string(k));
            fs::create_directories(out);
            bench::settle_disk();
            auto run = bench::run_timed(c.command(out));
            if (round < 0) {
                auto size = tree_size(c.tree(out));
                if (!reference) reference = size;
                if (!(size == *reference)) bench::fail(std::string(c.label) + " made another tree");
            } else {
                c.series.add(run);
            }
            bench::remove_tree(out);
        }
    }
    const auto& mirt = contenders[0].series;
    double vs_unzip = bench::median(mirt.wall) / bench::median(contenders[1].series.wall);
    double vs_bsdtar = bench::median(mirt.wall) / bench::median(contenders[2].series.wall);
    bench::print_ratio("install", vs_unzip);
    bench::print_ratio("install-bsdtar", vs_bsdtar);
    for (const auto& c : contenders) {
        std::printf("  %-12s %s\n", c.label, bench::describe(c.series).c_str());
    }
    std::printf("  cpu ratios: %.3f vs unzip, %.3f vs bsdtar\n",
                bench::median(mirt.cpu) / bench::median(contenders[1].series.cpu),
                bench::median(mirt.cpu) / bench::median(contenders[2].series.cpu));
    bench::print_target("install ratio vs unzip", vs_unzip, 0.6);
    bench::print_target("install ratio vs bsdtar", vs_bsdtar, 0.8);
    return 0;
}
