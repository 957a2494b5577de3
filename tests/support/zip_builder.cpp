#include "support/zip_builder.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace mirt::test {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("zip builder: " + what);
}

bool is_utf8_non_ascii(std::string_view s) {
    bool non_ascii = false;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        non_ascii |= len > 1;
        i += len;
    }
    return non_ascii;
}

struct SourceDeleter {
    void operator()(zip_source_t* src) const { zip_source_free(src); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceDeleter>;

std::uint16_t encryption_method() {
    if (zip_encryption_method_supported(ZIP_EM_AES_256, 1)) return ZIP_EM_AES_256;
    if (zip_encryption_method_supported(ZIP_EM_TRAD_PKWARE, 1)) return ZIP_EM_TRAD_PKWARE;
    fail("this libzip cannot write encrypted entries");
}

ZipBytes read_source(zip_source_t* src) {
    zip_stat_t st;
    if (zip_source_open(src) != 0) fail("reopen the written archive");
    zip_stat_init(&st);
    if (zip_source_stat(src, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        zip_source_close(src);
        fail("stat the written archive");
    }
    ZipBytes out(st.size);
    auto n = zip_source_read(src, out.data(), out.size());
    zip_source_close(src);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) fail("read the written archive");
    return out;
}

// --- Little-endian fields of the ZIP records ------------------------------------------------

constexpr std::uint32_t CENTRAL_SIG = 0x02014b50;
constexpr std::uint32_t END_SIG = 0x06054b50;
constexpr std::size_t END_LEN = 22;
constexpr std::size_t CENTRAL_LEN = 46;

std::uint32_t get(const ZipBytes& b, std::size_t at, int width) {
    if (at + width > b.size()) fail("record runs past the end of the archive");
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

void put(ZipBytes& b, std::size_t at, std::uint64_t v, int width) {
    if (at + width > b.size()) fail("patch runs past the end of the archive");
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void append(ZipBytes& b, std::uint64_t v, int width) {
    b.resize(b.size() + width);
    put(b, b.size() - width, v, width);
}

std::size_t find_end(const ZipBytes& zip) {
    if (zip.size() < END_LEN) fail("no end of central directory record");
    for (std::size_t pos = zip.size() - END_LEN + 1; pos-- > 0;) {
        if (get(zip, pos, 4) == END_SIG) return pos;
    }
    fail("no end of central directory record");
}

struct CentralEntry {
    std::size_t pos;     // of the central directory header
    std::size_t length;  // of the whole header with name, extra and comment
    std::size_t local;   // offset of the local header
    std::string name;
};

std::vector<CentralEntry> central_entries(const ZipBytes& zip) {
    auto end = find_end(zip);
    std::size_t pos = get(zip, end + 16, 4);
    std::vector<CentralEntry> out;
    for (std::uint32_t i = 0, count = get(zip, end + 10, 2); i < count; ++i) {
        if (get(zip, pos, 4) != CENTRAL_SIG) fail("broken central directory");
        std::size_t name_len = get(zip, pos + 28, 2);
        std::size_t length = CENTRAL_LEN + name_len + get(zip, pos + 30, 2) + get(zip, pos + 32, 2);
        if (pos + length > zip.size()) fail("broken central directory");
        std::string name(zip.begin() + pos + CENTRAL_LEN,
                         zip.begin() + pos + CENTRAL_LEN + name_len);
        out.push_back({pos, length, get(zip, pos + 42, 4), std::move(name)});
        pos += length;
    }
    return out;
}

CentralEntry entry_named(const ZipBytes& zip, std::string_view name) {
    for (auto& e : central_entries(zip)) {
        if (e.name == name) {
            if (get(zip, e.pos + 8, 2) & 0x8) fail("entry uses a data descriptor");
            return e;
        }
    }
    fail("no entry named " + std::string(name));
}

}  // namespace

ZipBuilder& ZipBuilder::file(std::string name, std::string content,
                             std::optional<std::uint32_t> mode, ZipMethod method) {
    std::optional<std::uint32_t> attributes;
    if (mode) attributes = S_IFREG | *mode;
    entries_.push_back({std::move(name), std::move(content), attributes, method, false, {}});
    return *this;
}

ZipBuilder& ZipBuilder::directory(std::string name) {
    entries_.push_back({std::move(name), {}, S_IFDIR | 0755u, ZipMethod::stored, true, {}});
    return *this;
}

ZipBuilder& ZipBuilder::symlink(std::string name, std::string target) {
    entries_.push_back(
        {std::move(name), std::move(target), S_IFLNK | 0777u, ZipMethod::stored, false, {}});
    return *this;
}

ZipBuilder& ZipBuilder::encrypted_file(std::string name, std::string content,
                                       std::string password) {
    entries_.push_back({std::move(name), std::move(content), S_IFREG | 0644u, ZipMethod::deflated,
                        false, std::move(password)});
    return *this;
}

ZipBytes ZipBuilder::build() const {
    zip_error_t error;
    zip_error_init(&error);
    SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) fail("create buffer source");
    zip_t* za = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    if (!za) fail(std::string("open for writing: ") + zip_error_strerror(&error));
    zip_source_keep(buffer.get());  // the archive's close drops one reference; we read it after
    auto abandon = [&](const std::string& what) {
        std::string text = what + ": " + zip_strerror(za);
        zip_discard(za);
        fail(text);
    };
    for (const auto& e : entries_) {
        zip_flags_t enc = is_utf8_non_ascii(e.name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
        zip_int64_t index;
        if (e.is_directory) {
            index = zip_dir_add(za, e.name.c_str(), enc);
        } else {
            zip_source_t* data = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
            if (!data) abandon("source for " + e.name);
            index = zip_file_add(za, e.name.c_str(), data, enc);
            if (index < 0) zip_source_free(data);
        }
        if (index < 0) abandon("add " + e.name);
        auto i = static_cast<zip_uint64_t>(index);
        std::uint8_t host = e.unix_attributes ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS;
        std::uint32_t attributes = e.unix_attributes ? *e.unix_attributes << 16 : 0;
        if (e.is_directory && !e.unix_attributes) attributes = 0x10;  // MS-DOS directory bit
        if (zip_file_set_external_attributes(za, i, 0, host, attributes) != 0)
            abandon("attributes");
        auto method = e.method == ZipMethod::stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        if (zip_set_file_compression(za, i, method, 0) != 0) abandon("compression");
        if (e.password &&
            zip_file_set_encryption(za, i, encryption_method(), e.password->c_str()) != 0) {
            abandon("encryption");
        }
    }
    if (zip_close(za) != 0) abandon("close");
    return read_source(buffer.get());
}

ZipBytes make_engine_archive(const std::map<std::string, std::string>& files) {
    ZipBuilder builder;
    for (const auto& [name, content] : files) builder.file(name, content);
    return builder.build();
}

void corrupt_crc(ZipBytes& zip, std::string_view name) {
    auto e = entry_named(zip, name);
    auto crc = get(zip, e.pos + 16, 4) ^ 0x5A5A5A5Au;
    put(zip, e.pos + 16, crc, 4);
    put(zip, e.local + 14, crc, 4);
}

void set_compression_method(ZipBytes& zip, std::string_view name, std::uint16_t method) {
    auto e = entry_named(zip, name);
    put(zip, e.pos + 10, method, 2);
    put(zip, e.local + 8, method, 2);
}

void set_declared_size(ZipBytes& zip, std::string_view name, std::uint32_t size) {
    auto e = entry_named(zip, name);
    put(zip, e.pos + 24, size, 4);
    put(zip, e.local + 22, size, 4);
}

void set_compressed_size(ZipBytes& zip, std::string_view name, std::uint32_t size) {
    auto e = entry_named(zip, name);
    put(zip, e.pos + 20, size, 4);
    put(zip, e.local + 18, size, 4);
}

void set_local_header_offset(ZipBytes& zip, std::string_view name, std::uint32_t offset) {
    put(zip, entry_named(zip, name).pos + 42, offset, 4);
}

void set_entry_count(ZipBytes& zip, std::uint16_t count) {
    auto end = find_end(zip);
    put(zip, end + 8, count, 2);
    put(zip, end + 10, count, 2);
}

void set_first_data_byte(ZipBytes& zip, std::string_view name, std::uint8_t value) {
    auto e = entry_named(zip, name);
    std::size_t data = e.local + 30 + get(zip, e.local + 26, 2) + get(zip, e.local + 28, 2);
    if (data >= zip.size()) fail("entry has no data");
    zip[data] = value;
}

ZipBytes make_zip64(const ZipBytes& zip) {
    auto end = find_end(zip);
    auto entries = central_entries(zip);
    std::size_t cd_start = get(zip, end + 16, 4);
    ZipBytes out(zip.begin(), zip.begin() + cd_start);
    for (const auto& e : entries) {
        std::size_t name_len = get(zip, e.pos + 28, 2);
        std::size_t extra_len = get(zip, e.pos + 30, 2);
        std::size_t comment_len = get(zip, e.pos + 32, 2);
        std::size_t at = out.size();
        out.insert(out.end(), zip.begin() + e.pos, zip.begin() + e.pos + CENTRAL_LEN + name_len);
        put(out, at + 6, std::max<std::uint32_t>(get(zip, e.pos + 6, 2), 45), 2);
        put(out, at + 20, 0xFFFFFFFF, 4);
        put(out, at + 24, 0xFFFFFFFF, 4);
        put(out, at + 42, 0xFFFFFFFF, 4);
        put(out, at + 30, extra_len + 28, 2);
        append(out, 0x0001, 2);  // ZIP64 extended information, in the order the fields appear
        append(out, 24, 2);
        append(out, get(zip, e.pos + 24, 4), 8);
        append(out, get(zip, e.pos + 20, 4), 8);
        append(out, e.local, 8);
        auto rest = zip.begin() + e.pos + CENTRAL_LEN + name_len;
        out.insert(out.end(), rest, rest + extra_len + comment_len);
    }
    std::size_t cd_size = out.size() - cd_start;
    std::size_t end64 = out.size();
    append(out, 0x06064b50, 4);
    append(out, 44, 8);
    append(out, 45, 2);
    append(out, 45, 2);
    append(out, 0, 4);
    append(out, 0, 4);
    append(out, entries.size(), 8);
    append(out, entries.size(), 8);
    append(out, cd_size, 8);
    append(out, cd_start, 8);
    append(out, 0x07064b50, 4);
    append(out, 0, 4);
    append(out, end64, 8);
    append(out, 1, 4);
    append(out, END_SIG, 4);
    append(out, 0, 2);
    append(out, 0, 2);
    append(out, 0xFFFF, 2);
    append(out, 0xFFFF, 2);
    append(out, 0xFFFFFFFF, 4);
    append(out, 0xFFFFFFFF, 4);
    append(out, 0, 2);
    return out;
}

void make_multi_disk(ZipBytes& zip) {
    auto end = find_end(zip);
    put(zip, end + 4, 1, 2);  // number of this disk
}

}  // namespace mirt::test
