#pragma once
// Deterministic engine archives for the benchmarks, shaped like a real engine release: a
// server.js at the root, pages, and a node_modules tree of nested folders, with text (scripts,
// styles, JSON, source maps) and binary files (images, fonts, WebAssembly). Same shape and seed,
// same bytes.

#include <cstdint>
#include <filesystem>

namespace bench {

struct ArchiveShape {
    std::size_t files = 5000;
    std::uint64_t unpacked_bytes = 80ull << 20;
    // Share of the files that are binary; binary files are also larger on average.
    double binary_share = 0.25;
    // Store every entry without compression (large archives whose size is the point).
    bool store_only = false;
    std::uint64_t seed = 1;
};

struct ArchiveStats {
    std::size_t files = 0;
    std::size_t directories = 0;
    std::uint64_t unpacked_bytes = 0;
    std::uint64_t archive_bytes = 0;
};

// Writes the archive to `file` (replacing it). Exits the benchmark on failure.
ArchiveStats write_engine_archive(const std::filesystem::path& file, const ArchiveShape& shape);

}  // namespace bench
