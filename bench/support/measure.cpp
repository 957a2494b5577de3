#include "support/measure.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

extern char** environ;

namespace bench {
namespace {

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        vars[entry.substr(0, entry.find('='))] = entry;
    }
    for (const auto& entry : extra) vars[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> out;
    for (auto& [name, entry] : vars) out.push_back(std::move(entry));
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

double seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

}  // namespace

void fail(const std::string& message) {
    std::fprintf(stderr, "bench: %s\n", message.c_str());
    std::exit(1);
}

ProcessRun run_timed(const std::vector<std::string>& argv, const RunOptions& options) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(options.env);
    auto arg_ptrs = pointers(args);
    auto env_ptrs = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const char* out = options.stdout_file ? options.stdout_file->c_str() : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_APPEND,
                                     0644);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int rc =
        posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) fail("cannot start " + args[0] + ": " + std::strerror(rc));

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) fail("wait4 failed: " + std::string(std::strerror(errno)));
    }
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;

    ProcessRun run;
    run.wall_s = wall.count();
    run.user_s = seconds(usage.ru_utime);
    run.sys_s = seconds(usage.ru_stime);
    run.max_rss_kib = usage.ru_maxrss;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (run.exit_code != 0) {
        std::string line;
        for (const auto& a : argv) line += a + " ";
        fail("command failed (" + std::to_string(status) + "): " + line);
    }
    return run;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string describe_seconds(const std::vector<double>& values) {
    auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    char text[128];
    std::snprintf(text, sizeof text, "%.3f s (%.3f .. %.3f, n=%zu)", median(values), *lo, *hi,
                  values.size());
    return text;
}

std::string describe(const Series& series) {
    return "wall " + describe_seconds(series.wall) + ", cpu " + describe_seconds(series.cpu);
}

void settle_disk() {
    sync();
}

ScratchDir::ScratchDir(const std::string& tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("mirt-bench-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) fail("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void remove_tree(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec) fail("cannot remove " + dir.string() + ": " + ec.message());
}

std::filesystem::path self_exe() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

void print_ratio(const std::string& name, double value) {
    std::printf("ratio %s: %.3f\n", name.c_str(), value);
    std::fflush(stdout);
}

void print_target(const std::string& what, double value, double limit) {
    std::printf("  target: %s <= %g: %s\n", what.c_str(), limit,
                value <= limit ? "met" : "NOT met");
    std::fflush(stdout);
}

int rounds(int fallback) {
    if (const char* text = std::getenv("BENCH_ROUNDS")) {
        int n = std::atoi(text);
        if (n >= 1) return n;
    }
    return fallback;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail("cannot read " + file.string());
    in.seekg(0, std::ios::end);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!in) fail("cannot read " + file.string());
    return data;
}

MappedFile::MappedFile(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + file.string());
    size_ = static_cast<std::size_t>(std::filesystem::file_size(file));
    void* map =
        size_ ? ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
    ::close(fd);
    if (map == MAP_FAILED) fail("cannot map " + file.string());
    data_ = static_cast<const std::uint8_t*>(map);
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) fail("cannot write " + file.string());
}

}  // namespace bench
