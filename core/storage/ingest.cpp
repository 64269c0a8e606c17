// Store paths and the ingestion of one item: hash, look up, write only when absent.
#include <optional>
#include <string>

#include "core/model/blake3.hpp"
#include "core/os/fs.hpp"
#include "core/storage/engine.hpp"
#include "core/text/events.hpp"
#include "core/text/path_segments.hpp"
#include "core/text/unicode.hpp"

namespace kiv::storage {

using text::Level;

namespace {

// Why `key` cannot name an object inside the assets directory or prefix, or nothing. The format is the
// caller's text: a "." or ".." segment would climb out, a NUL would cut the name short.
std::optional<std::string> key_problem(std::string_view key, bool local) {
    if (os::has_nul(key)) return "the path contains a NUL byte";
    if (auto dot = text::first_dot_segment(key)) return "the path segment '" + std::string(*dot) + "' is not allowed";
    // The last segment names the file.
    if (local && (key.empty() || key.ends_with('/'))) return "the file name is empty";
    return std::nullopt;
}

}  // namespace

std::expected<std::string, ObjectStoreError> StorageEngine::store_path(std::string_view key,
                                                                      std::string& shown) const {
    std::string path = backend_ == StorageBackend::S3 ? assets_prefix_ + "/" + std::string(key)
                                                      : os::join(os::join(base_dir_, assets_prefix_), key);
    shown = text::decode_lossy(path);
    if (auto problem = key_problem(key, backend_ == StorageBackend::Local))
        return std::unexpected(ObjectStoreError{std::move(*problem)});
    return path;
}

std::expected<std::string, StorageError> StorageEngine::build_store_path(std::string_view key) const {
    std::string shown;
    auto path = store_path(key, shown);
    if (path) return std::move(*path);
    if (backend_ == StorageBackend::Local)
        text::emit(Level::Error, "failed to convert local filesystem path to store path",
                   {{"path", shown}, {"error", path.error().text}});
    return std::unexpected(
        StorageError::invalid_path("cannot convert '" + shown + "' to store path: " + path.error().text));
}

std::expected<std::string, StorageError> StorageEngine::ingest_media(Bytes data, std::string_view format,
                                                                     Runtime* runtime) const {
    // A large payload's write (or digest) does not need its name: start it now, beside the hashing. The
    // object's directory is known beforehand unless the format reaches into a directory named after the
    // digest.
    std::unique_ptr<StagedPut> staged;
    if (runtime != nullptr && data.size() >= store_->stage_threshold()) {
        std::optional<std::string> sibling;
        std::string shown;
        if (format.find('/') == std::string_view::npos) {
            auto path = store_path(std::string(64, '0') + "." + std::string(format), shown);
            if (path) sibling = std::move(*path);
        }
        staged = store_->stage(*runtime, sibling, data);
    }

    const std::string digest = model::blake3_hex(data.data(), data.size());
    const std::string hash = "blake3:" + digest;
    const std::string key = digest + "." + std::string(format);
    const std::string size = std::to_string(data.size());
    text::emit(Level::Debug, "ingesting media asset", {{"hash", hash}, {"format", format}, {"size", size}});

    auto path = build_store_path(key);
    if (!path) return std::unexpected(std::move(path.error()));
    const std::string shown = text::decode_lossy(*path);

    auto head = store_->head(*path);
    if (!head) {
        text::emit(Level::Error, "HEAD request failed before PUT",
                   {{"hash", hash}, {"path", shown}, {"error", head.error().text}});
        return std::unexpected(StorageError::object_store(std::move(head.error())));
    }
    if (*head == HeadResult::Found) {
        text::emit(Level::Debug, "asset already exists, skipping write",
                   {{"hash", hash}, {"path", shown}, {"size", size}});
        return hash;  // `staged` is cancelled and its temporary file removed
    }
    text::emit(Level::Debug, "asset not found via HEAD, proceeding with PUT", {{"hash", hash}, {"path", shown}});

    auto put = staged ? staged->finish(*path) : store_->put(*path, data);
    if (!put) {
        text::emit(Level::Error, "PUT failed during media ingestion",
                   {{"hash", hash}, {"path", shown}, {"error", put.error().text}});
        return std::unexpected(StorageError::object_store(std::move(put.error())));
    }
    text::emit(Level::Info, "media asset ingested successfully",
               {{"hash", hash}, {"path", shown}, {"size", size}});
    return hash;
}

}  // namespace kiv::storage
