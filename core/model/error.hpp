// The core's single error type: a kind, its payload, and the kind's fixed message template.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/os/io_error.hpp"

namespace kiv::model {

// Declared in the order of the message table; do not reorder.
enum class ErrorKind : std::uint8_t {
    InvalidUri,
    ManifestNotFound,
    ManifestParse,
    ManifestValidation,
    ManifestWrite,
    QueryPathNotFound,
    InvalidQueryPath,
    RepositoryNotFound,
    RepositoryExists,
    EntityTypeNotFound,
    Vcs,
    RefNotFound,
    NoVcsBackend,
    VcsUnavailable,
    VcsOperationFailed,
    HashMismatch,
    Io,
    MergeConflict,
    SdlParse,
    SdlValidation,
    MergeStrategy,
    MergeValidation,
    NoRefSelected,
    ResolveFailed,
    PermissionDenied,
    Grpc,
    Other,
};

class KivError {
public:
    // One constructor per kind; texts fill the template's placeholders in argument order.
    static KivError invalid_uri(std::string uri, std::string reason);
    static KivError manifest_not_found(std::string path);
    static KivError manifest_parse(std::string path, std::string yaml_error);
    static KivError manifest_validation(std::string message);
    static KivError manifest_write(std::string path, os::IoError cause);
    static KivError query_path_not_found(std::string path, std::string manifest_id);
    static KivError invalid_query_path(std::string path);
    static KivError repository_not_found(std::string root);
    static KivError repository_exists(std::string root);
    static KivError entity_type_not_found(std::string entity_type);
    static KivError vcs(std::string message);
    static KivError ref_not_found(std::string reference);
    static KivError no_vcs_backend(std::string operation);
    static KivError vcs_unavailable(std::string reason);
    static KivError vcs_operation_failed(std::string operation, std::string message);
    static KivError hash_mismatch(std::string expected, std::string computed);
    static KivError io(os::IoError cause);
    static KivError merge_conflict(std::string path, std::string message);
    static KivError sdl_parse(std::string message);
    static KivError sdl_validation(std::string message);
    static KivError merge_strategy(std::string path, std::string message);
    static KivError merge_validation(std::string message);
    static KivError no_ref_selected();
    static KivError resolve_failed(std::string resource, std::string reason);
    static KivError permission_denied(std::string message);
    static KivError grpc(std::string message);
    static KivError other(std::string message);

    ErrorKind kind() const { return kind_; }
    // The payload texts in placeholder order (empty when the kind has fewer).
    const std::string& first() const { return first_; }
    const std::string& second() const { return second_; }
    // The wrapped cause of ManifestWrite and Io.
    const std::optional<os::IoError>& io_cause() const { return io_; }

    // The kind's template with the payload inserted unchanged.
    std::string message() const;

    friend bool operator==(const KivError&, const KivError&) = default;

private:
    KivError(ErrorKind kind, std::string first = {}, std::string second = {},
             std::optional<os::IoError> io = std::nullopt)
        : kind_(kind), first_(std::move(first)), second_(std::move(second)), io_(std::move(io)) {}

    ErrorKind kind_;
    std::string first_;
    std::string second_;
    std::optional<os::IoError> io_;
};

}  // namespace kiv::model
