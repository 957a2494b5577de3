#pragma once
// How an unpacked tree reaches the storage before a pointer names it, chosen by the file system
// that holds it: one syncfs where that is known to flush everything the tree wrote, an fsync of
// every file and folder where syncfs may stop short of the storage (FUSE, eCryptfs, NFS, anything
// unknown), nothing on tmpfs, which a power cut empties anyway.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace mirt::bundle_manager {

enum class FlushMethod {
    none,         // tmpfs
    file_system,  // one syncfs once the whole tree is written
    each_file,    // fsync every file as it is written, then every folder of the tree
};

// The method for a file system by its statfs magic. `mount_type` is the mount's type as
// /proc/self/mountinfo names it; it only matters for FUSE, where "virtiofs" passes syncfs on to
// the host and other FUSE file systems drop it.
FlushMethod flush_method(std::uint64_t magic, std::string_view mount_type);

// The method for the file system holding `dir`.
std::expected<FlushMethod, std::string> flush_method_at(const std::filesystem::path& dir);

// How one tree is flushed: the method, and whoever is told of every flush as it is issued (the
// descriptor given to fsync or syncfs); tests watch the flushes through it.
struct Flushing {
    FlushMethod method = FlushMethod::each_file;
    std::function<void(FlushMethod how, int fd)> seen;
};

// A file just written, before it is closed: fsync with each_file, nothing otherwise.
std::expected<void, std::string> flush_file(const Flushing& flushing, int fd);

// The tree under `root` once every file in it is written and flushed by flush_file: one syncfs,
// or an fsync of `root` and every folder under it.
std::expected<void, std::string> flush_tree(const Flushing& flushing,
                                            const std::filesystem::path& root);

}  // namespace mirt::bundle_manager
