// What the media store asks of an object store (a local directory or an S3 bucket): a look-up that tells
// a missing object apart from a failure, and a write of a whole payload. Store paths are the store's own:
// absolute file-system paths locally, object keys in S3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/storage/error.hpp"
#include "core/storage/runtime.hpp"

namespace kiv::storage {

using Bytes = std::span<const std::uint8_t>;

enum class HeadResult { Found, NotFound };

// Work on a payload begun before its name is known (hashing decides the name), made by one store's stage()
// and finished by that same store's type. Destroying it unfinished cancels the work and undoes what it left
// behind.
class StagedPut {
public:
    virtual ~StagedPut() = default;
    // Completes the PUT of the staged payload at `path` (in the directory of the `sibling` it was staged
    // with), creating or replacing the object.
    virtual std::expected<void, ObjectStoreError> finish(const std::string& path) = 0;
};

class ObjectStore {
public:
    virtual ~ObjectStore() = default;

    virtual std::expected<HeadResult, ObjectStoreError> head(const std::string& path) const = 0;
    // Creates or replaces the object at `path` with `data`.
    virtual std::expected<void, ObjectStoreError> put(const std::string& path, Bytes data) const = 0;

    // Payloads at least this large are worth staging.
    virtual std::size_t stage_threshold() const = 0;
    // Starts the part of a PUT that does not need the name on one of the runtime's workers. `sibling` is a
    // store path in the directory the object will have, if that is known before its name. `data` and this
    // store must outlive the staged put. May return nullptr: then use put().
    virtual std::unique_ptr<StagedPut> stage(Runtime& runtime, const std::optional<std::string>& sibling,
                                             Bytes data) const = 0;
};

}  // namespace kiv::storage
