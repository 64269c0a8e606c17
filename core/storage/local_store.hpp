// The local object store: objects are files at absolute paths below the store directory, written beside
// their final name and renamed into place once complete, so a crash never leaves a torn object that a later
// look-up would take as stored. Every write stays beneath the store directory: a symbolic link inside it
// that leads out is refused.
#pragma once

#include <string>

#include "core/storage/object_store.hpp"

namespace kiv::storage {

class LocalStore final : public ObjectStore {
public:
    // `root`: the store directory; every store path names a place below it.
    explicit LocalStore(std::string root) : root_(std::move(root)) {}

    std::expected<HeadResult, ObjectStoreError> head(const std::string& path) const override;
    std::expected<void, ObjectStoreError> put(const std::string& path, Bytes data) const override;

    std::size_t stage_threshold() const override;
    // Writes the payload into a temporary file in the object's directory while the caller hashes it.
    std::unique_ptr<StagedPut> stage(Runtime& runtime, const std::optional<std::string>& sibling,
                                     Bytes data) const override;

private:
    std::string root_;
};

}  // namespace kiv::storage
