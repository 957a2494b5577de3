// Installing an engine archive against Info-ZIP's unzip: a deflated archive of 5,000 files and
// about 80 MB (half text, half incompressible data, in nested directories). Prints the best of a
// few rounds for install_zip (extraction, entry-point check, rename, pointer write) and for
// `unzip -q` into a fresh directory, and the ratio.

#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mirt/bundle_manager/install.hpp"
#include "mirt/bundle_manager/store.hpp"

namespace {

constexpr int FILES = 5000;
constexpr std::size_t TOTAL_BYTES = 80u << 20;
constexpr int ROUNDS = 3;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "install_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string file_content(std::size_t size, bool text, std::mt19937_64& rng) {
    static const char* const WORDS[] = {"engine ", "bundle ", "const ", "return ", "function ",
                                        "window ", "server ", "=> ",    "{ ",      "}\n"};
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        if (text) {
            out += WORDS[rng() % 10];
        } else {
            auto word = rng();
            out.append(reinterpret_cast<const char*>(&word), sizeof word);
        }
    }
    out.resize(size);
    return out;
}

// The archive's bytes; `contents` keeps the entry data alive until libzip has written it.
std::vector<std::uint8_t> build_archive() {
    std::mt19937_64 rng(42);
    std::vector<std::string> contents;
    contents.reserve(FILES);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* za = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    if (!za) die("cannot create the archive");
    zip_source_keep(buffer);
    for (int i = 0; i < FILES; ++i) {
        auto name = i == 0 ? std::string("server.js")
                           : "lib/m" + std::to_string(i % 40) + "/d" + std::to_string(i % 7) +
                                 "/f" + std::to_string(i) + (i % 2 ? ".js" : ".bin");
        contents.push_back(file_content(TOTAL_BYTES / FILES, i % 2 == 1, rng));
        auto* data = zip_source_buffer(za, contents.back().data(), contents.back().size(), 0);
        if (!data || zip_file_add(za, name.c_str(), data, 0) < 0) die("cannot add " + name);
    }
    if (zip_close(za) != 0) die("cannot write the archive");
    zip_stat_t st;
    if (zip_source_open(buffer) != 0 || zip_source_stat(buffer, &st) != 0) die("cannot reread");
    std::vector<std::uint8_t> out(st.size);
    if (zip_source_read(buffer, out.data(), out.size()) != static_cast<zip_int64_t>(st.size)) {
        die("cannot reread");
    }
    zip_source_close(buffer);
    zip_source_free(buffer);
    return out;
}

double best_seconds(const std::function<void()>& prepare, const std::function<bool()>& work) {
    double best = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        prepare();
        auto start = std::chrono::steady_clock::now();
        if (!work()) die("run failed");
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

bool run_unzip(const std::filesystem::path& archive, const std::filesystem::path& dest) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("unzip", "unzip", "-q", "-o", archive.c_str(), "-d", dest.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirt-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) die("mkdtemp failed");
    std::filesystem::path work = pattern;
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);

    auto archive = build_archive();
    auto archive_file = work / "engine.zip";
    std::ofstream(archive_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()),
               static_cast<std::streamsize>(archive.size()));
    std::printf("archive: %d files, %.1f MB unpacked, %.1f MB packed\n", FILES, TOTAL_BYTES / 1e6,
                archive.size() / 1e6);

    auto fresh_data = [&] { std::filesystem::remove_all(work / "data"); };
    double ours = best_seconds(fresh_data, [&] {
        auto installed =
            mirt::bundle_manager::install_zip("1.0.0", archive, true, mirt::ignore_progress);
        if (!installed) std::fprintf(stderr, "install_zip: %s\n", installed.error().c_str());
        return installed.has_value();
    });
    auto unzip_dir = work / "unzip";
    double theirs = best_seconds([&] { std::filesystem::remove_all(unzip_dir); },
                                 [&] { return run_unzip(archive_file, unzip_dir); });
    std::printf("install_zip: %.3f s\nunzip -q:    %.3f s\nratio (install_zip / unzip): %.2f\n",
                ours, theirs, ours / theirs);
    std::filesystem::remove_all(work);
    return 0;
}
