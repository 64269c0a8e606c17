/*
 * Turns a StorageError into text by putting its kind's fixed phrase before the payload; a missing
 * variable's name is quoted.
 */
#include "core/storage/error.hpp"

namespace kiv::storage {

std::string StorageError::message() const {
    switch (kind_) {
        case StorageErrorKind::Init: return "storage initialisation failed: " + payload_;
        case StorageErrorKind::Io: return "I/O error: " + payload_;
        case StorageErrorKind::ObjectStore: return "object store error: " + payload_;
        case StorageErrorKind::InvalidHash: return "invalid content hash: " + payload_;
        case StorageErrorKind::MissingEnv: return "required environment variable `" + payload_ + "` is not set";
        case StorageErrorKind::InvalidPath: return "invalid storage path: " + payload_;
    }
    // Every kind above returns, so this is reached only for a kind_ outside the six.
    return payload_;
}

}  // namespace kiv::storage
