#pragma once
// What every comparison needs: whole-process runs timed from spawn to reap with the kernel's
// own accounting, medians over rounds, scratch directories, and the report format
// ("ratio NAME: X" first, then the raw figures).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bench {

struct ProcessRun {
    double wall_s = 0;
    double user_s = 0;
    double sys_s = 0;
    long max_rss_kib = 0;  // the child's peak resident set, from wait4
    int exit_code = -1;    // -1 when a signal ended it
};

struct RunOptions {
    // "NAME=value" added to (or replacing in) the inherited environment.
    std::vector<std::string> env{};
    // Standard output goes here (appended) when set, else to the null device.
    std::optional<std::filesystem::path> stdout_file{};
};

// Spawns `argv` (argv[0] searched on PATH), waits for it and returns its figures. Exits the
// benchmark with a message when the command cannot be started or does not succeed, since a
// figure from a failed run means nothing.
ProcessRun run_timed(const std::vector<std::string>& argv, const RunOptions& options = {});

double median(std::vector<double> values);

// The figures of one command over the rounds. A sum of several processes counts as one run.
struct Series {
    std::vector<double> wall, cpu;
    void add(const ProcessRun& run) { add(run.wall_s, run.user_s + run.sys_s); }
    void add(double wall_s, double cpu_s) {
        wall.push_back(wall_s);
        cpu.push_back(cpu_s);
    }
};

// "wall 0.412 s (0.398 .. 0.455, n=7), cpu 0.401 s (...)"
std::string describe(const Series& series);

// "0.412 s (0.398 .. 0.455, n=7)"
std::string describe_seconds(const std::vector<double>& values);

// Flushes dirty pages so one round's writeback does not land in the next round's figure.
void settle_disk();

// A scratch directory under the system's temporary directory, removed with its content.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  private:
    std::filesystem::path path_;
};

// Removes a directory tree, read-only entries included; exits on failure.
void remove_tree(const std::filesystem::path& dir);

// This benchmark's own executable (for its "--once" child modes).
std::filesystem::path self_exe();

// Prints "ratio NAME: X" with three decimals.
void print_ratio(const std::string& name, double value);
// "  target: ratio <= 0.80: met" (or "NOT met").
void print_target(const std::string& what, double value, double limit);

[[noreturn]] void fail(const std::string& message);

// Rounds from the environment (BENCH_ROUNDS), else the given default; at least 1.
int rounds(int fallback);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file);

// A whole file mapped read-only and faulted in up front: the bytes in memory without a copy,
// as an archive held in memory would be.
class MappedFile {
  public:
    explicit MappedFile(const std::filesystem::path& file);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};
void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& data);

}  // namespace bench
