// install: install_zip of realistic engine archives (the same bytes every run) against
// `unzip -qo` and `bsdtar -xf` of the same archive into an empty directory: a release of about
// 5,000 files and 80 MiB unpacked, text and binary in nested folders, and one of 30,000 small
// files (a real engine's node_modules, mostly scripts of a few KiB). All three run as whole
// processes from the archive file: ours maps it into memory (install_zip's input) and installs it,
// as a fresh first install into an empty data directory. Dirty pages are flushed before every run,
// so no run pays for the previous one's writeback.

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
    bench::MappedFile archive(archive_file);
    mirt::bundle_manager::Store store;
    auto bundle = mirt::bundle_manager::install_zip(store.lock(), "1.0.0", archive.bytes(), true,
                                                    mirt::ignore_progress);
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

struct Contender {
    const char* label;
    std::function<std::vector<std::string>(const fs::path& archive, const fs::path& out)> command;
    std::function<fs::path(const fs::path& out)> tree;
    bench::Series series{};
};

std::vector<Contender> contenders() {
    return {
        {"install_zip",
         [](const fs::path& archive, const fs::path& out) {
             return std::vector<std::string>{bench::self_exe(), "--once", archive, out};
         },
         [](const fs::path& out) { return out / mirt::config::IDENTIFIER / "bundles" / "v1.0.0"; }},
        {"unzip -qo",
         [](const fs::path& archive, const fs::path& out) {
             return std::vector<std::string>{"unzip", "-qo", archive, "-d", out};
         },
         [](const fs::path& out) { return out; }},
        {"bsdtar -xf",
         [](const fs::path& archive, const fs::path& out) {
             return std::vector<std::string>{"bsdtar", "-xf", archive, "-C", out};
         },
         [](const fs::path& out) { return out; }},
    };
}

struct Case {
    const char* name;  // of the ratio lines
    bench::ArchiveShape shape;
};

const Case CASES[] = {
    {"install", bench::ArchiveShape{}},
    {"install-30k",
     bench::ArchiveShape{.files = 30'000, .unpacked_bytes = 120ull << 20, .binary_share = 0.1}},
};

void compare(const bench::ScratchDir& dir, const Case& c) {
    auto archive = dir / (std::string(c.name) + ".zip");
    auto stats = bench::write_engine_archive(archive, c.shape);
    std::printf("%s archive: %zu files in %zu folders, %.1f MiB unpacked, %.1f MiB packed\n",
                c.name, stats.files, stats.directories,
                static_cast<double>(stats.unpacked_bytes) / 1048576,
                static_cast<double>(stats.archive_bytes) / 1048576);
    auto all = contenders();
    // Every contender must produce the same tree, or the comparison is void.
    std::optional<TreeSize> reference;
    int n = bench::rounds(5);
    for (int round = -1; round < n; ++round) {  // round -1 warms up and checks the trees
        for (std::size_t k = 0; k < all.size(); ++k) {
            auto& one = all[(k + static_cast<std::size_t>(round + 1)) % all.size()];
            fs::path out = dir / ("out-" + std::to_string(round + 1) + "-" + std::to_string(k));
            fs::create_directories(out);
            bench::settle_disk();
            auto run = bench::run_timed(one.command(archive, out));
            if (round < 0) {
                auto size = tree_size(one.tree(out));
                if (!reference) reference = size;
                if (!(size == *reference))
                    bench::fail(std::string(one.label) + " made another tree");
            } else {
                one.series.add(run);
            }
            bench::remove_tree(out);
        }
    }
    fs::remove(archive);
    const auto& mirt = all[0].series;
    double vs_unzip = bench::median(mirt.wall) / bench::median(all[1].series.wall);
    double vs_bsdtar = bench::median(mirt.wall) / bench::median(all[2].series.wall);
    bench::print_ratio(c.name, vs_unzip);
    bench::print_ratio(std::string(c.name) + "-bsdtar", vs_bsdtar);
    for (const auto& one : all) {
        std::printf("  %-12s %s\n", one.label, bench::describe(one.series).c_str());
    }
    std::printf("  cpu ratios: %.3f vs unzip, %.3f vs bsdtar\n",
                bench::median(mirt.cpu) / bench::median(all[1].series.cpu),
                bench::median(mirt.cpu) / bench::median(all[2].series.cpu));
    bench::print_target(std::string(c.name) + " ratio vs unzip", vs_unzip, 0.6);
    bench::print_target(std::string(c.name) + " ratio vs bsdtar", vs_bsdtar, 0.8);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
        setenv("XDG_DATA_HOME", argv[3], 1);
        return install_once(argv[2]);
    }

    // --write FILE CASE: only the archive, for profiling a single install by hand.
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
        for (const auto& c : CASES) {
            if (c.name == std::string_view(argv[3])) {
                bench::write_engine_archive(argv[2], c.shape);
                return 0;
            }
        }
        bench::fail(std::string("no archive named ") + argv[3]);
    }

    bench::ScratchDir dir("install");
    for (const auto& c : CASES) compare(dir, c);
    return 0;
}
