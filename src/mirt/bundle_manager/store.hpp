#pragma once
// The on-disk store of engine bundles: the application data directory, the bundles root and the
// two pointer files, "active.json" (the bundle in use) and "pending.json" (a newer bundle
// waiting for the switch). `Store` holds the locks of the files, the update reason and the
// settings tests change; the application holds one, and so does each test.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mirt/bundle_manager/settings.hpp"
#include "mirt/bundle_manager/types.hpp"
#include "support/guarded_value.hpp"

namespace mirt::bundle_manager {

struct Store;

// BUNDLE_OP held: the operations that change the store take one as proof that their caller
// holds the lock. Not recursive: a locked operation never calls another locked operation.
class StoreLock {
  public:
    explicit StoreLock(Store& store);
    Store& store() const { return *store_; }

  private:
    std::unique_lock<std::mutex> lock_;
    Store* store_;
};

struct Store {
    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    StoreLock lock() { return StoreLock(*this); }

    // Serialises every operation that changes the store; taken through lock().
    std::mutex BUNDLE_OP;
    // Serialise the read-modify-write of bad-versions.json, "install-id" and trust.json.
    std::mutex BAD_VERSIONS_MUTEX;
    std::mutex INSTALL_ID_MUTEX;
    std::mutex TRUST_MUTEX;
    // The reason code of the last update event worth a page's attention (ota.hpp).
    support::Guarded<std::optional<std::string>> UPDATE_REASON;
    // The build's settings unless a test changed them (settings.hpp).
    support::Guarded<StoreSettings> settings;
};

inline StoreLock::StoreLock(Store& store) : lock_(store.BUNDLE_OP), store_(&store) {}

// Platform data dir / application identifier. Creates nothing.
// Error: "Could not resolve app data directory".
std::expected<std::filesystem::path, std::string> app_data_dir();

// app_data_dir() / "bundles", created with its parents. Error: "create bundles dir: {}".
std::expected<std::filesystem::path, std::string> bundles_root();

// Pointer writes replace the file atomically with the pointer's exact bytes.
std::expected<void, std::string> write_active(std::string_view version,
                                              const std::filesystem::path& dir);
std::expected<void, std::string> write_pending(std::string_view version,
                                               const std::filesystem::path& dir);
// Unlinks "pending.json"; a directory at that name is left, and every failure is ignored.
void clear_pending();
// Removes the temporary files of pointer writers killed before their rename. Only in the one
// instance that owns the data directory.
void remove_stale_pointer_temporaries(const StoreLock& held);

// The same writes under BUNDLE_OP, for callers outside the bundle operations.
std::expected<void, std::string> set_active(Store& store, const Bundle& bundle);
std::expected<void, std::string> set_pending(Store& store, const Bundle& bundle);

// The bundle a pointer file names, when the file is valid and the directory holds a regular
// "server.js"; `label` names the pointer in the warning about a missing "server.js".
std::optional<Bundle> pointer_bundle(
    const std::expected<std::filesystem::path, std::string>& pointer, std::string_view label);
std::optional<Bundle> active_bundle();
std::optional<Bundle> pending_bundle();

// The pointer file's text: two-space indented JSON object {"version", "path"} and a line feed.
std::string pointer_json(std::string_view version, const std::filesystem::path& dir);

// A path as text in pointer files and messages: its bytes, with ill-formed UTF-8 replaced by
// U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The last normal component of a path ("b" for "/a/b" and "/a/b/"); none for "/", "" or a path
// ending in "..".
std::optional<std::filesystem::path> final_component(const std::filesystem::path& path);

}  // namespace mirt::bundle_manager
