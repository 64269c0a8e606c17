// The media store's failures: six kinds, each with its fixed message template.
#pragma once

#include <cstdint>
#include <string>

#include "core/os/io_error.hpp"

namespace kiv::storage {

// A failure of an object store (local directory or S3) with its display text; never holds a secret.
struct ObjectStoreError {
    std::string text;
    friend bool operator==(const ObjectStoreError&, const ObjectStoreError&) = default;
};

// Declared in the order of the message table; do not reorder.
enum class StorageErrorKind : std::uint8_t { Init, Io, ObjectStore, InvalidHash, MissingEnv, InvalidPath };

class StorageError {
public:
    static StorageError init(std::string text) { return {StorageErrorKind::Init, std::move(text)}; }
    static StorageError io(const os::IoError& cause) { return {StorageErrorKind::Io, cause.message()}; }
    static StorageError object_store(ObjectStoreError cause) {
        return {StorageErrorKind::ObjectStore, std::move(cause.text)};
    }
    static StorageError invalid_hash(std::string text) { return {StorageErrorKind::InvalidHash, std::move(text)}; }
    static StorageError missing_env(std::string variable) {
        return {StorageErrorKind::MissingEnv, std::move(variable)};
    }
    static StorageError invalid_path(std::string text) { return {StorageErrorKind::InvalidPath, std::move(text)}; }

    StorageErrorKind kind() const { return kind_; }
    // The payload as text (an I/O or object-store error's own display text).
    const std::string& payload() const { return payload_; }
    // The kind's template with the payload filled in.
    std::string message() const;

    friend bool operator==(const StorageError&, const StorageError&) = default;

private:
    StorageError(StorageErrorKind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
    StorageErrorKind kind_;
    std::string payload_;
};

}  // namespace kiv::storage
