#include "support/engine_archive.hpp"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "support/measure.hpp"

namespace bench {
namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

  private:
    std::uint64_t state_;
};

constexpr const char* WORDS[] = {
    "const",   "let",     "function", "return",  "if",        "else",    "for",      "await",
    "async",   "import",  "export",   "default", "new",       "this",    "module",   "require",
    "exports", "null",    "true",     "false",   "undefined", "request", "response", "handler",
    "options", "value",   "index",    "length",  "push",      "map",     "filter",   "reduce",
    "Promise", "resolve", "reject",   "error",   "callback",  "buffer",  "stream",   "server",
    "listen",  "path",    "join",     "config",  "state",     "render",  "element",  "document",
    "window",  "style",   "color",    "margin",  "padding",   "display", "flex",     "grid",
    "width",   "height",  "px",       "rem",     "div",       "span",    "class",    "(",
    ")",       "{",       "}",        "[",       "]",         ";",       "=",        "=>",
    ".",       ",",       "+",        "===",     "!==",       "0",       "1",        "42",
    "'utf8'",  "\"id\"",  "\"name\"", "\"type\""};

constexpr const char* PACKAGE_PARTS[] = {"lib",   "dist", "src",   "esm",   "cjs",
                                         "utils", "core", "types", "build", "internal"};
constexpr const char* TEXT_EXTS[] = {".js",   ".js",  ".js",   ".mjs", ".css",
                                     ".json", ".map", ".html", ".md",  ".d.ts"};
constexpr const char* BINARY_EXTS[] = {".png", ".woff2", ".wasm", ".node", ".jpg", ".ico"};

std::string text_content(Random& rng, std::size_t size) {
    std::string out;
    out.reserve(size + 64);
    int indent = 0;
    while (out.size() < size) {
        out.append(static_cast<std::size_t>(indent) * 2, ' ');
        std::size_t tokens = 3 + rng.below(9);
        for (std::size_t t = 0; t < tokens; ++t) {
            out += WORDS[rng.below(std::size(WORDS))];
            out += ' ';
        }
        if (rng.below(97) == 0) out += std::to_string(rng.next());  // some entropy
        out += '\n';
        indent = static_cast<int>((indent + static_cast<int>(rng.below(3)) - 1 + 6) % 6);
    }
    out.resize(size);
    return out;
}

// Half of the binaries are incompressible (compressed images, fonts), half compress somewhat
// (WebAssembly, native modules).
std::string binary_content(Random& rng, std::size_t size, bool dense) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t word = rng.next();
        if (!dense) word &= 0x0F1F0F3F0F1F0F3Full;
        for (std::size_t b = 0; b < 8 && i + b < size; ++b) {
            out[i + b] = static_cast<char>(word >> (8 * b));
        }
    }
    return out;
}

std::string file_path(Random& rng, std::size_t index, bool binary) {
    std::string dir;
    std::size_t where = rng.below(10);
    if (where < 1) {
        dir = "public/";
    } else if (where < 2) {
        dir = "lib/";
    } else {
        dir = "node_modules/pkg" + std::to_string(rng.below(60)) + "/";
        std::size_t depth = rng.below(4);
        for (std::size_t d = 0; d < depth; ++d) {
            dir += PACKAGE_PARTS[rng.below(std::size(PACKAGE_PARTS))];
            dir += '/';
        }
    }
    const char* ext = binary ? BINARY_EXTS[rng.below(std::size(BINARY_EXTS))]
                             : TEXT_EXTS[rng.below(std::size(TEXT_EXTS))];
    return dir + "f" + std::to_string(index) + ext;
}

struct Planned {
    std::string name;
    bool binary = false;
    double weight = 0;
    std::uint64_t size = 0;
};

std::vector<Planned> plan(const ArchiveShape& shape, Random& rng) {
    std::vector<Planned> files(shape.files);
    double total_weight = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].binary = i > 0 && rng.unit() < shape.binary_share;
        files[i].name = i == 0 ? "server.js" : file_path(rng, i, files[i].binary);
        // Sizes spread over three orders of magnitude, binaries four times heavier.
        files[i].weight = std::exp(rng.unit() * std::log(1000.0)) * (files[i].binary ? 4 : 1);
        total_weight += files[i].weight;
    }
    std::uint64_t assigned = 0;
    for (auto& f : files) {
        f.size = static_cast<std::uint64_t>(f.weight / total_weight *
                                            static_cast<double>(shape.unpacked_bytes));
        assigned += f.size;
    }
    files[0].size += shape.unpacked_bytes - assigned;
    return files;
}

std::set<std::string> parent_dirs(const std::vector<Planned>& files) {
    std::set<std::string> dirs;
    for (const auto& f : files) {
        for (std::size_t slash = f.name.find('/'); slash != std::string::npos;
             slash = f.name.find('/', slash + 1)) {
            dirs.insert(f.name.substr(0, slash + 1));
        }
    }
    return dirs;
}

}  // namespace

ArchiveStats write_engine_archive(const std::filesystem::path& file, const ArchiveShape& shape) {
    Random rng(shape.seed);
    auto files = plan(shape, rng);
    int error = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) fail("cannot create " + file.string());

    ArchiveStats stats;
    for (const auto& dir : parent_dirs(files)) {
        zip_int64_t index = zip_dir_add(zip, dir.c_str(), ZIP_FL_ENC_UTF_8);
        if (index < 0) fail(std::string("zip_dir_add: ") + zip_strerror(zip));
        zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         (040755u) << 16);
        ++stats.directories;
    }
    // libzip reads the sources when the archive is closed, so the contents live until then.
    std::vector<std::string> contents;
    contents.reserve(files.size());
    for (const auto& f : files) {
        auto size = static_cast<std::size_t>(f.size);
        contents.push_back(f.binary ? binary_content(rng, size, rng.below(2) == 0)
                                    : text_content(rng, size));
        const std::string& data = contents.back();
        zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
        zip_int64_t index =
            source ? zip_file_add(zip, f.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) fail(std::string("zip_file_add: ") + zip_strerror(zip));
        auto at = static_cast<zip_uint64_t>(index);
        zip_set_file_compression(zip, at, shape.store_only ? ZIP_CM_STORE : ZIP_CM_DEFAULT, 0);
        zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, (0100644u) << 16);
        zip_file_set_mtime(zip, at, 1700000000, 0);
        ++stats.files;
        stats.unpacked_bytes += data.size();
    }
    if (zip_close(zip) != 0) fail(std::string("zip_close: ") + zip_strerror(zip));
    stats.archive_bytes = std::filesystem::file_size(file);
    return stats;
}

}  // namespace bench
