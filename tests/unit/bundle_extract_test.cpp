#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <random>
#include <set>

#include "mirt/bundle_manager/durability.hpp"
#include "mirt/bundle_manager/install.hpp"
#include "support/test_env.hpp"
#include "support/zip_builder.hpp"

namespace {

namespace bm = mirt::bundle_manager;
using mirt::test::read_text;
using mirt::test::TempDir;
using mirt::test::ZipBuilder;
using mirt::test::ZipBytes;
using mirt::test::ZipMethod;

// A staging directory beside a sentinel directory and nothing else: whatever an archive does,
// the sentinel must stay empty and no other name may appear beside the two.
struct Sandbox {
    TempDir dir;
    std::filesystem::path staging = dir / "staging";
    std::filesystem::path sentinel = dir / "sentinel";
    Sandbox() {
        std::filesystem::create_directories(staging);
        std::filesystem::create_directories(sentinel);
    }
    std::expected<void, std::string> extract(const ZipBytes& zip,
                                             const std::optional<bm::Flushing>& flushing = {}) {
        return bm::extract_zip_secure(zip, staging, {}, flushing);
    }
    void expect_nothing_outside() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(e.path().filename().string());
        }
        std::ranges::sort(names);
        EXPECT_EQ(names, (std::vector<std::string>{"sentinel", "staging"}));
        EXPECT_TRUE(std::filesystem::is_empty(sentinel));
    }
};

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(BundleExtract, WritesFilesDirectoriesAndContentExactly) {
    std::string big(3 << 20, '\0');  // larger than one copy buffer
    std::mt19937 rng(7);
    for (auto& c : big) c = static_cast<char>(rng());
    Sandbox box;
    auto zip = ZipBuilder()
                   .directory("empty/")
                   .directory("win\\")
                   .file("server.js", "console.log(1)\n", std::nullopt, ZipMethod::stored)
                   .file("a/./b/c.txt", "nested")
                   .file("./top.txt", "dot")
                   .file("data/big.bin", big)
                   .file("naïve.txt", "utf-8 name")
                   .file("caf\x82.txt", "cp437 name")
                   .build();
    ASSERT_TRUE(box.extract(zip));
    EXPECT_TRUE(std::filesystem::is_directory(box.staging / "empty"));
    EXPECT_TRUE(std::filesystem::is_directory(box.staging / "win\\"));
    EXPECT_EQ(read_text(box.staging / "server.js"), "console.log(1)\n");
    EXPECT_EQ(read_text(box.staging / "a" / "b" / "c.txt"), "nested");
    EXPECT_EQ(read_text(box.staging / "top.txt"), "dot");
    EXPECT_EQ(read_text(box.staging / "data" / "big.bin"), big);
    EXPECT_EQ(read_text(box.staging / "naïve.txt"), "utf-8 name");
    EXPECT_EQ(read_text(box.staging / "café.txt"), "cp437 name");  // 0x82 is é in code page 437
    box.expect_nothing_outside();
}

TEST(BundleExtract, RejectsEveryEscapeAndWritesNothingOutside) {
    TempDir elsewhere;
    auto absolute = (elsewhere / "abs.txt").string();
    struct Case {
        std::string name;
        bool directory;
    } cases[] = {
        {"../sentinel/evil.txt", false},
        {"a/../../sentinel/evil.txt", false},
        {"a/..", false},
        {"./../evil.txt", false},
        {"../", true},
        {"ok/../../sentinel/", true},
        {absolute, false},
        {"/", true},
    };
    for (const auto& c : cases) {
        Sandbox box;
        ZipBuilder builder;
        builder.file("server.js", "x");
        if (c.directory) {
            builder.directory(c.name);
        } else {
            builder.file(c.name, "pwned");
        }
        auto result = box.extract(builder.build());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), "zip slip rejected: " + c.name);
        box.expect_nothing_outside();
        EXPECT_FALSE(std::filesystem::exists(absolute));
    }
}

TEST(BundleExtract, LinkEntriesBecomePlainFilesThatNothingPassesThrough) {
    struct Case {
        std::string link_target;
        std::string next;
        bool next_is_dir;
        std::string error;
    } cases[] = {
        {"../sentinel", "ln/evil.txt", false, "mkdir parent: File exists (os error 17)"},
        {"../sentinel", "ln/", true, "mkdir: File exists (os error 17)"},
        {"/tmp", "ln/sub/evil.txt", false, "mkdir parent: Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        ZipBuilder builder;
        builder.symlink("ln", c.link_target);
        if (c.next_is_dir) {
            builder.directory(c.next);
        } else {
            builder.file(c.next, "pwned");
        }
        auto result = box.extract(builder.build());
        ASSERT_FALSE(result) << c.next;
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::symlink_status(box.staging / "ln")));
        EXPECT_EQ(read_text(box.staging / "ln"), c.link_target);
        box.expect_nothing_outside();
    }
}

TEST(BundleExtract, AppliesRecordedPermissionBits) {
    struct Case {
        std::string name;
        std::optional<std::uint32_t> mode;
        unsigned expected;
    } cases[] = {
        {"private.txt", 0600, 0600},
        {"plain.txt", std::nullopt, 0644},
        {"tool", 0755, 0755},
        {"spawn-helper", 0644, 0755},
        {"deep/er/spawn-helper", std::nullopt, 0755},
        {"spawn-helper-not", 0644, 0644},
        {"setuid", 04755, 0755},  // set-user-ID, set-group-ID and sticky bits are dropped
        {"sticky", 03700, 0700},
        // Group and others never get write permission.
        {"world-writable.txt", 0666, 0644},
        {"group-tool", 0775, 0755},
        {"all", 0777, 0755},
        {"writable-helper/spawn-helper", 0666, 0755},
    };
    Sandbox box;
    ZipBuilder builder;
    for (const auto& c : cases) builder.file(c.name, "x", c.mode);
    ASSERT_TRUE(box.extract(builder.build()));
    for (const auto& c : cases) EXPECT_EQ(mode_of(box.staging / c.name), c.expected) << c.name;
}

TEST(BundleExtract, RefusesArchivesPastTheLimitsAndWritesNothingFirst) {
    std::string zeros(1 << 20, '\0');
    struct Case {
        const char* label;
        ZipBytes zip;
        bm::ExtractLimits limits;
        std::string error;
    } cases[] = {
        {"too many entries",
         ZipBuilder().file("server.js", "x").file("a", "1").file("b", "2").build(),
         {.max_total_bytes = 1 << 20, .max_entries = 2},
         "zip bomb rejected: 3 entries (at most 2)"},
        {"declared sizes over the total",
         ZipBuilder().file("server.js", "x").file("zeros.bin", zeros).build(),
         {.max_total_bytes = 1 << 19, .max_entries = 10},
         "zip bomb rejected: the entries unpack to more than 524288 bytes"},
    };
    for (auto& c : cases) {
        Sandbox box;
        auto result = bm::extract_zip_secure(c.zip, box.staging, c.limits);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label;
        EXPECT_TRUE(std::filesystem::is_empty(box.staging)) << c.label;
    }
}

TEST(BundleExtract, ControlCharactersInANameNeverReachAnErrorAsThemselves) {
    const std::string forged =
        "../x\n[2026-01-01][00:00:00][mirt_lib::bundle_manager][INFO] bundle installed and "
        "active: v6.6.6\r\x1b[2J\x7f";
    Sandbox box;
    auto result = box.extract(ZipBuilder().file("server.js", "x").file(forged, "pwned").build());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "zip slip rejected: ../x\\n[2026-01-01][00:00:00][mirt_lib::bundle_manager][INFO] "
              "bundle installed and active: v6.6.6\\r\\x1b[2J\\x7f");
    EXPECT_EQ(result.error().find_first_of("\n\r\x1b\x7f"), std::string::npos);
}

// Small entries are unpacked whole with libdeflate, large deflated ones streamed through zlib:
// both find every fault and write nothing past the declared size.
TEST(BundleExtract, ReportsCorruptContent) {
    struct Case {
        std::string label;
        ZipMethod method;
        void (*damage)(ZipBytes&);
        std::string error;
    } cases[] = {
        {"crc deflated", ZipMethod::deflated,
         [](ZipBytes& z) { mirt::test::corrupt_crc(z, "f.txt"); }, "Invalid checksum"},
        {"crc stored", ZipMethod::stored, [](ZipBytes& z) { mirt::test::corrupt_crc(z, "f.txt"); },
         "Invalid checksum"},
        {"size deflated", ZipMethod::deflated,
         [](ZipBytes& z) { mirt::test::set_declared_size(z, "f.txt", 100); },
         "File is larger than its declared uncompressed size"},
        {"size stored", ZipMethod::stored,
         [](ZipBytes& z) { mirt::test::set_declared_size(z, "f.txt", 100); },
         "File is larger than its declared uncompressed size"},
        {"bad data deflated", ZipMethod::deflated,
         [](ZipBytes& z) { mirt::test::set_first_data_byte(z, "f.txt", 0x07); },
         "Compressed data invalid"},
        {"stored bytes cut short", ZipMethod::deflated,
         [](ZipBytes& z) { mirt::test::set_compressed_size(z, "f.txt", 2); },
         "Compressed data invalid"},
    };
    for (std::size_t size : {std::size_t{5000}, std::size_t{3} << 20}) {
        std::string content(size, 'z');
        for (const auto& c : cases) {
            auto label = c.label + " " + std::to_string(size);
            Sandbox box;
            auto zip = ZipBuilder().file("f.txt", content, std::nullopt, c.method).build();
            c.damage(zip);
            auto result = box.extract(zip);
            ASSERT_FALSE(result) << label;
            EXPECT_EQ(result.error(), "extract file: " + c.error) << label;
            // Nothing past the declared size reaches the disk.
            EXPECT_LE(std::filesystem::file_size(box.staging / "f.txt"), content.size()) << label;
            if (c.label.starts_with("size")) {
                EXPECT_LE(std::filesystem::file_size(box.staging / "f.txt"), 100u) << label;
            }
        }
    }
}

// A small entry recorded larger than its content: unpacked whole, the shortfall is named.
TEST(BundleExtract, ReportsContentShorterThanDeclared) {
    for (auto method : {ZipMethod::deflated, ZipMethod::stored}) {
        Sandbox box;
        auto zip = ZipBuilder().file("f.txt", std::string(5000, 'z'), std::nullopt, method).build();
        mirt::test::set_declared_size(zip, "f.txt", 6000);
        auto result = box.extract(zip);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  "extract file: File is smaller than its declared uncompressed size");
    }
}

TEST(BundleExtract, ReportsArchivesAndEntriesThatCannotBeOpened) {
    auto good = ZipBuilder().file("server.js", "x").build();
    auto two = ZipBuilder().file("server.js", "x").file("a.txt", "aaaa").build();
    auto counted = [](ZipBytes zip, std::uint16_t count) {
        mirt::test::set_entry_count(zip, count);
        return zip;
    };
    auto pointed = [](ZipBytes zip, std::string_view name, std::uint32_t offset) {
        mirt::test::set_local_header_offset(zip, name, offset);
        return zip;
    };
    auto sized = [](ZipBytes zip, std::string_view name, std::uint32_t size) {
        mirt::test::set_compressed_size(zip, name, size);
        return zip;
    };
    auto multi = good;
    mirt::test::make_multi_disk(multi);
    struct Case {
        std::string label;
        ZipBytes zip;
        std::string error;
    };
    std::vector<Case> cases = {
        {"garbage", ZipBytes{'n', 'o', 't', ' ', 'z', 'i', 'p'}, "zip open: Not a zip archive"},
        {"empty", ZipBytes{}, "zip open: Not a zip archive"},
        {"truncated", ZipBytes(good.begin(), good.begin() + good.size() / 2),
         "zip open: Not a zip archive"},
        {"multi-disk", multi, "zip open: Multi-disk zip archives not supported"},
        {"encrypted", ZipBuilder().file("server.js", "x").encrypted_file("secret.txt", "s").build(),
         "zip entry: No password provided"},
        {"more entries counted than recorded", counted(good, 2),
         "zip open: Zip archive inconsistent"},
        {"fewer entries counted than recorded", counted(two, 1),
         "zip open: Zip archive inconsistent"},
        {"local header elsewhere", pointed(two, "a.txt", 1), "zip entry: Zip archive inconsistent"},
        {"local header past the end", pointed(two, "a.txt", 0x7FFFFFFF),
         "zip entry: Zip archive inconsistent"},
        {"stored bytes past the end", sized(two, "a.txt", 0x7FFFFFFF),
         "zip entry: Zip archive inconsistent"},
    };
    // bzip2, LZMA, xz, zstd: libzip may know some of them, the reader takes none.
    for (std::uint16_t method : {12, 14, 95, 93}) {
        auto zip = ZipBuilder()
                       .file("server.js", "x")
                       .file("a.txt", "aaaa", 0644, ZipMethod::stored)
                       .build();
        mirt::test::set_compression_method(zip, "a.txt", method);
        cases.push_back({"method " + std::to_string(method), zip,
                         "zip entry: Compression method not supported"});
    }
    for (const auto& c : cases) {
        Sandbox box;
        auto result = box.extract(c.zip);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label;
    }
}

TEST(BundleExtract, ReadsZip64Archives) {
    Sandbox box;
    auto zip = mirt::test::make_zip64(
        ZipBuilder().file("server.js", "zip64", 0600).directory("d/").file("d/x", "y").build());
    ASSERT_TRUE(box.extract(zip));
    EXPECT_EQ(read_text(box.staging / "server.js"), "zip64");
    EXPECT_EQ(mode_of(box.staging / "server.js"), 0600u);
    EXPECT_EQ(read_text(box.staging / "d" / "x"), "y");
}

TEST(BundleExtract, FailsClearlyWhenAnEntryCannotBeWritten) {
    Sandbox box;
    EXPECT_EQ(box.extract(ZipBuilder().file("a", "x").directory("a/").build()).error(),
              "mkdir: File exists (os error 17)");
    Sandbox other;
    EXPECT_EQ(other.extract(ZipBuilder().directory("a/").file("a", "x").build()).error(),
              "create file: Is a directory (os error 21)");
}

}  // namespace

namespace {

// Enough entries to be spread over several threads, in nested folders.
ZipBuilder many_files(int count) {
    ZipBuilder zip;
    for (int i = 0; i < count; ++i) {
        zip.file("d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" +
                     std::to_string(i) + ".txt",
                 std::string(200 + i, static_cast<char>('a' + i % 26)));
    }
    return zip;
}

// Renames entries in place (same length), where libzip would refuse a name already taken.
void rename_entries(ZipBytes& zip, std::string_view from, std::string_view to) {
    for (auto it = zip.begin();
         (it = std::search(it, zip.end(), from.begin(), from.end())) != zip.end();) {
        it = std::copy(to.begin(), to.end(), it);
    }
}

}  // namespace

TEST(BundleExtract, LargeArchivesGiveTheSameFilesAndFirstErrorAsInOrder) {
    {
        Sandbox box;
        ASSERT_TRUE(box.extract(many_files(300).build()));
        for (int i : {0, 1, 150, 299}) {
            auto file = box.staging / ("d" + std::to_string(i % 7)) /
                        ("s" + std::to_string(i % 3)) / ("f" + std::to_string(i) + ".txt");
            EXPECT_EQ(read_text(file), std::string(200 + i, static_cast<char>('a' + i % 26)));
        }
    }
    // Two damaged entries, the earlier one large and found late, the later one small and found
    // at once: the earlier one names the error, every run.
    std::string noise(16 << 20, '\0');
    std::mt19937 random(7);
    std::ranges::generate(noise, [&] { return static_cast<char>(random()); });
    for (int run = 0; run < 5; ++run) {
        Sandbox box;
        auto zip = many_files(100)
                       .file("big.bin", noise)
                       .file("small.txt", std::string(1000, 's'))
                       .file("after/more.txt", "more")
                       .build();
        mirt::test::corrupt_crc(zip, "big.bin");
        mirt::test::set_declared_size(zip, "small.txt", 10);
        auto result = box.extract(zip);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "extract file: Invalid checksum");
    }
    // The same name twice, a large entry then a small one: the later one's content wins, as
    // when written in order.
    {
        Sandbox box;
        auto zip = many_files(100).file("big.bin", noise).file("bXg.bin", "last").build();
        rename_entries(zip, "bXg.bin", "big.bin");
        ASSERT_TRUE(box.extract(zip));
        ASSERT_EQ(std::filesystem::file_size(box.staging / "big.bin"), 4u);
        EXPECT_EQ(read_text(box.staging / "big.bin"), "last");
    }
    // A large file where the next entry needs a folder fails as it does in order.
    {
        Sandbox box;
        auto zip = many_files(100).file("x", noise).file("x/y.txt", "y").build();
        auto result = box.extract(zip);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("mkdir parent: ")) << result.error();
    }
}

// Folders are made before the files of a large archive: whatever order the archive names them
// in, with or without entries of their own, the tree and the errors are those of the small path.
TEST(BundleExtract, LargeArchivesMakeEveryFolderWhateverTheOrder) {
    struct Case {
        const char* label;
        std::function<void(ZipBuilder&)> add;
        std::string made;   // a name the extraction must leave
        std::string error;  // empty: extracts
    } cases[] = {
        {"folder entries after their files",
         [](ZipBuilder& z) { z.directory("d0/s0/").directory("d0/").directory("late/"); }, "late",
         ""},
        {"files in folders with no entries", [](ZipBuilder& z) { z.file("x/y/z/w.txt", "w"); },
         "x/y/z/w.txt", ""},
        {"a file, then a folder of the same name",
         [](ZipBuilder& z) { z.file("t", "t").directory("t/"); }, "",
         "mkdir: File exists (os error 17)"},
        {"a folder, then a file of the same name",
         [](ZipBuilder& z) { z.directory("t/").file("t", "t"); }, "",
         "create file: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        auto zip = many_files(100);
        c.add(zip);
        auto result = box.extract(zip.build());
        if (!c.error.empty()) {
            ASSERT_FALSE(result) << c.label;
            EXPECT_EQ(result.error(), c.error) << c.label;
            continue;
        }
        ASSERT_TRUE(result) << c.label << ": " << result.error();
        EXPECT_EQ(read_text(box.staging / "d0" / "s0" / "f0.txt"), std::string(200, 'a'));
        EXPECT_TRUE(std::filesystem::exists(box.staging / c.made)) << c.label;
    }
}

TEST(BundleDurability, FlushMethodFollowsTheFileSystem) {
    using enum bm::FlushMethod;
    struct Case {
        const char* label;
        std::uint64_t magic;
        std::string_view mount_type;
        bm::FlushMethod method;
    } cases[] = {
        {"ext4", 0xEF53, "ext4", file_system},
        {"xfs", 0x58465342, "xfs", file_system},
        {"btrfs", 0x9123683E, "btrfs", file_system},
        {"f2fs", 0xF2F52010, "f2fs", file_system},
        {"tmpfs", 0x01021994, "tmpfs", none},
        {"virtiofs", 0x65735546, "virtiofs", file_system},
        {"sshfs", 0x65735546, "fuse.sshfs", each_file},
        {"FUSE without a mount line", 0x65735546, "", each_file},
        {"eCryptfs", 0xF15F, "ecryptfs", each_file},
        {"NFS", 0x6969, "nfs4", each_file},
        {"SMB", 0xFE534D42, "cifs", each_file},
        {"overlay", 0x794C7630, "overlay", each_file},
        {"unknown", 0x12345678, "", each_file},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bm::flush_method(c.magic, c.mount_type), c.method) << c.label;
    }
}

TEST(BundleDurability, EveryFileAndFolderIsFlushedTheWayTheFileSystemNeeds) {
    struct Flushes {
        std::mutex mutex;
        std::multiset<std::string> fsynced, syncfsed;
    };
    auto record_flushes = [](bm::FlushMethod method, Flushes& flushes, const Sandbox& box) {
        return bm::Flushing{
            .method = method, .seen = [&](bm::FlushMethod how, int fd) {
                auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
                auto relative = path.lexically_relative(box.staging).string();
                std::lock_guard lock(flushes.mutex);
                (how == bm::FlushMethod::file_system ? flushes.syncfsed : flushes.fsynced)
                    .insert(relative);
            }};
    };
    // Enough entries for the parallel path, in nested folders, with an empty folder.
    auto zip = many_files(100).directory("empty/deeper/").build();
    for (auto method :
         {bm::FlushMethod::each_file, bm::FlushMethod::file_system, bm::FlushMethod::none}) {
        Sandbox box;
        Flushes flushes;
        auto result = box.extract(zip, record_flushes(method, flushes, box));
        ASSERT_TRUE(result) << result.error();
        std::multiset<std::string> everything{"."};
        for (const auto& e : std::filesystem::recursive_directory_iterator(box.staging)) {
            everything.insert(e.path().lexically_relative(box.staging).string());
        }
        ASSERT_EQ(everything.size(), 1 + 100 + 7 + 7 * 3 + 2);
        switch (method) {
            case bm::FlushMethod::each_file:  // each exactly once, nothing for the whole disk
                EXPECT_EQ(flushes.fsynced, everything);
                EXPECT_TRUE(flushes.syncfsed.empty());
                break;
            case bm::FlushMethod::file_system:
                EXPECT_TRUE(flushes.fsynced.empty());
                EXPECT_EQ(flushes.syncfsed, std::multiset<std::string>{"."});
                break;
            case bm::FlushMethod::none:
                EXPECT_TRUE(flushes.fsynced.empty());
                EXPECT_TRUE(flushes.syncfsed.empty());
                break;
        }
    }
}
