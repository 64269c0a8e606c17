// The content-addressed media store: each item is stored once, under the BLAKE3 digest of its bytes and a
// format given by the caller, in the directory ".kiv-assets" of a local base directory or under the key
// prefix ".kiv-assets/" of an S3 bucket. One engine serves the whole process (get_engine); its settings
// are read from the environment once, when it is created.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/storage/error.hpp"
#include "core/storage/object_store.hpp"
#include "core/storage/runtime.hpp"

namespace kiv::storage {

// Declared in this order; their texts are "local" and "s3".
enum class StorageBackend { Local, S3 };
std::string_view to_string(StorageBackend backend);

class StorageEngine {
public:
    static constexpr std::string_view kAssetsPrefix = ".kiv-assets";

    // A new engine from KIV_STORAGE_BACKEND ("local" when unset) and that backend's variables.
    static std::expected<StorageEngine, StorageError> from_env();
    // Makes sure `base_dir`/.gitignore has a line naming the assets directory, appending ".kiv-assets/".
    static std::expected<void, StorageError> ensure_gitignore(const std::string& base_dir);

    // The store path of `key`: an absolute file path locally, "<prefix>/<key>" in S3. A key with a "." or
    // ".." segment or a NUL byte would leave the assets directory or prefix and is refused.
    std::expected<std::string, StorageError> build_store_path(std::string_view key) const;

    // Stores `data` under its digest and `format` unless an object is already there; returns
    // "blake3:" and the 64 hex digits. With a runtime, a large payload's write (local) or digest (S3)
    // starts on a worker while this thread hashes it; without one everything runs on this thread.
    std::expected<std::string, StorageError> ingest_media(Bytes data, std::string_view format,
                                                          Runtime* runtime) const;

    const std::string& base_dir() const { return base_dir_; }  // empty for S3
    const std::string& assets_prefix() const { return assets_prefix_; }
    const std::string& bucket() const { return bucket_; }  // empty for local
    StorageBackend backend() const { return backend_; }
    const ObjectStore& store() const { return *store_; }

private:
    StorageEngine(std::string base_dir, std::string bucket, StorageBackend backend,
                  std::unique_ptr<ObjectStore> store)
        : base_dir_(std::move(base_dir)), assets_prefix_(kAssetsPrefix), bucket_(std::move(bucket)),
          backend_(backend), store_(std::move(store)) {}
    static std::expected<StorageEngine, StorageError> init_local();
    static std::expected<StorageEngine, StorageError> init_s3();
    // The path of `key`, or the store's refusal of it; `shown` receives the path as it appears in messages.
    std::expected<std::string, ObjectStoreError> store_path(std::string_view key, std::string& shown) const;

    std::string base_dir_;
    std::string assets_prefix_;
    std::string bucket_;
    StorageBackend backend_;
    std::unique_ptr<ObjectStore> store_;
};

// The process-wide engine, created by the first call. A failed creation is remembered as its message and
// every call, the first included, then fails with StorageError::Init holding that text.
std::expected<const StorageEngine*, StorageError> get_engine();

}  // namespace kiv::storage
