#include "core/storage/local_store.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "core/os/beneath.hpp"
#include "core/os/fs.hpp"
#include "core/os/pending_file.hpp"
#include "core/text/unicode.hpp"

namespace kiv::storage {

namespace {

// Below this the write is over before a worker would pick it up.
constexpr std::size_t kStageThreshold = std::size_t{1} << 20;
// A staged write looks at its cancel flag between pieces of this size.
constexpr std::size_t kWritePiece = std::size_t{4} << 20;

std::string_view as_chars(Bytes data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

ObjectStoreError failure(std::string_view what, std::string_view path, const os::IoError& e) {
    return {std::string(what) + " '" + text::decode_lossy(path) + "': " + e.message_beside(path)};
}

// The directory `dir` of an object, beneath the store directory `root`, made when missing and opened.
std::expected<os::UniqueFd, ObjectStoreError> object_dir(const std::string& root, const std::string& dir) {
    auto below = os::path_below(dir, root);
    if (!below)
        return std::unexpected(failure("failed to create directory", dir, os::IoError::other("outside the store")));
    auto tree = os::RootDir::open(root);
    if (!tree) return std::unexpected(failure("failed to create directory", dir, tree.error()));
    auto fd = tree->open_dir(*below, true);
    if (!fd) return std::unexpected(failure("failed to create directory", dir, fd.error()));
    return std::move(*fd);
}

// A temporary file in `dir` holding `data`, written in pieces so a cancellation stops it early.
std::expected<os::PendingFile, os::IoError> write_pending(os::UniqueFd dir, Bytes data,
                                                          const std::atomic<bool>* cancelled) {
    auto file = os::PendingFile::create(std::move(dir), "ingest");
    if (!file) return file;
    std::string_view rest = as_chars(data);
    while (!rest.empty()) {
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) break;
        const std::size_t n = std::min(rest.size(), kWritePiece);
        if (auto w = file->write(rest.substr(0, n)); !w) return std::unexpected(std::move(w.error()));
        rest.remove_prefix(n);
    }
    return file;
}

std::expected<void, ObjectStoreError> commit(os::PendingFile& file, const std::string& path) {
    if (auto c = file.commit(os::file_name(path)); !c)
        return std::unexpected(failure("failed to write", path, c.error()));
    return {};
}

struct LocalStaged final : StagedPut {
    const LocalStore* store = nullptr;  // writes the payload itself when the worker never began
    Bytes data;
    std::string root;
    std::string dir;
    std::optional<ObjectStoreError> dir_error;
    std::optional<std::expected<os::PendingFile, os::IoError>> file;
    Runtime::JobHandle job;  // declared last: destroyed first, before the file it fills

    std::expected<void, ObjectStoreError> finish(const std::string& path) override;
};

}  // namespace

std::expected<HeadResult, ObjectStoreError> LocalStore::head(const std::string& path) const {
    auto metadata_error = [&](const os::IoError& e) {
        return std::unexpected(failure("failed to read the metadata of", path, e));
    };
    auto below = os::path_below(path, root_);
    if (!below) return metadata_error(os::IoError::other("outside the store"));
    auto tree = os::RootDir::open(root_);
    if (!tree) {
        if (tree.error().means_absent()) return HeadResult::NotFound;  // no store yet: the put makes it
        return metadata_error(tree.error());
    }
    // Only a regular file reached beneath the store holds an object's bytes. A FIFO, a socket, a link to a
    // device or out of the store under the name is no object: the put renames the new file over it.
    auto found = tree->holds_regular_file(*below);
    if (!found) return metadata_error(found.error());
    return *found ? HeadResult::Found : HeadResult::NotFound;
}

std::expected<void, ObjectStoreError> LocalStore::put(const std::string& path, Bytes data) const {
    auto dir = object_dir(root_, std::string(os::parent_of(path)));
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto file = write_pending(std::move(*dir), data, nullptr);
    if (!file) return std::unexpected(failure("failed to write", path, file.error()));
    return commit(*file, path);
}

std::size_t LocalStore::stage_threshold() const { return kStageThreshold; }

std::unique_ptr<StagedPut> LocalStore::stage(Runtime& runtime, const std::optional<std::string>& sibling,
                                             Bytes data) const {
    if (!sibling) return nullptr;  // the temporary file must be written in the object's own directory
    auto staged = std::make_unique<LocalStaged>();
    staged->store = this;
    staged->data = data;
    staged->root = root_;
    staged->dir = std::string(os::parent_of(*sibling));
    LocalStaged* s = staged.get();
    s->job = runtime.spawn([s, data](const std::atomic<bool>& cancelled) {
        auto dir = object_dir(s->root, s->dir);
        if (!dir) {
            s->dir_error = std::move(dir.error());
            return;
        }
        s->file = write_pending(std::move(*dir), data, &cancelled);
    });
    return staged;
}

std::expected<void, ObjectStoreError> LocalStaged::finish(const std::string& path) {
    job.run_or_wait();
    if (dir_error) return std::unexpected(*dir_error);
    if (!file) return store->put(path, data);
    if (!*file) return std::unexpected(failure("failed to write", path, file->error()));
    return commit(**file, path);
}

}  // namespace kiv::storage
