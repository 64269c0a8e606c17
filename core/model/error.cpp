/*
 * Builds KivError values and renders their messages. Each named factory fills the private
 * constructor's slots: up to two payload texts, in the order the kind's template uses them, and,
 * for the two I/O kinds only, an IoError cause. Slots a kind does not use stay empty or absent.
 * message() then picks the template by kind and inserts the texts unchanged, with no quoting or
 * escaping, so equal payloads always render equal text.
 */
#include "core/model/error.hpp"

namespace kiv::model {

using os::IoError;

// The URI comes first and the reason second, matching the "invalid KIV URI" template's
// placeholders.
KivError KivError::invalid_uri(std::string uri, std::string reason) {
    return {ErrorKind::InvalidUri, std::move(uri), std::move(reason)};
}
KivError KivError::manifest_not_found(std::string path) { return {ErrorKind::ManifestNotFound, std::move(path)}; }
KivError KivError::manifest_parse(std::string path, std::string yaml_error) {
    return {ErrorKind::ManifestParse, std::move(path), std::move(yaml_error)};
}
KivError KivError::manifest_validation(std::string message) {
    return {ErrorKind::ManifestValidation, std::move(message)};
}
// The path goes in the first slot and the cause in io_; the second text stays empty.
KivError KivError::manifest_write(std::string path, IoError cause) {
    return {ErrorKind::ManifestWrite, std::move(path), {}, std::move(cause)};
}
KivError KivError::query_path_not_found(std::string path, std::string manifest_id) {
    return {ErrorKind::QueryPathNotFound, std::move(path), std::move(manifest_id)};
}
KivError KivError::invalid_query_path(std::string path) { return {ErrorKind::InvalidQueryPath, std::move(path)}; }
KivError KivError::repository_not_found(std::string root) {
    return {ErrorKind::RepositoryNotFound, std::move(root)};
}
KivError KivError::repository_exists(std::string root) { return {ErrorKind::RepositoryExists, std::move(root)}; }
KivError KivError::entity_type_not_found(std::string entity_type) {
    return {ErrorKind::EntityTypeNotFound, std::move(entity_type)};
}
KivError KivError::vcs(std::string message) { return {ErrorKind::Vcs, std::move(message)}; }
KivError KivError::ref_not_found(std::string reference) { return {ErrorKind::RefNotFound, std::move(reference)}; }
KivError KivError::no_vcs_backend(std::string operation) { return {ErrorKind::NoVcsBackend, std::move(operation)}; }
KivError KivError::vcs_unavailable(std::string reason) { return {ErrorKind::VcsUnavailable, std::move(reason)}; }
KivError KivError::vcs_operation_failed(std::string operation, std::string message) {
    return {ErrorKind::VcsOperationFailed, std::move(operation), std::move(message)};
}
KivError KivError::hash_mismatch(std::string expected, std::string computed) {
    return {ErrorKind::HashMismatch, std::move(expected), std::move(computed)};
}
// The only kind with no payload text: its message comes entirely from the cause.
KivError KivError::io(IoError cause) { return {ErrorKind::Io, {}, {}, std::move(cause)}; }
KivError KivError::merge_conflict(std::string path, std::string message) {
    return {ErrorKind::MergeConflict, std::move(path), std::move(message)};
}
KivError KivError::sdl_parse(std::string message) { return {ErrorKind::SdlParse, std::move(message)}; }
KivError KivError::sdl_validation(std::string message) { return {ErrorKind::SdlValidation, std::move(message)}; }
KivError KivError::merge_strategy(std::string path, std::string message) {
    return {ErrorKind::MergeStrategy, std::move(path), std::move(message)};
}
KivError KivError::merge_validation(std::string message) { return {ErrorKind::MergeValidation, std::move(message)}; }
// Carries nothing, so two such errors always compare equal.
KivError KivError::no_ref_selected() { return {ErrorKind::NoRefSelected}; }
KivError KivError::resolve_failed(std::string resource, std::string reason) {
    return {ErrorKind::ResolveFailed, std::move(resource), std::move(reason)};
}
KivError KivError::permission_denied(std::string message) {
    return {ErrorKind::PermissionDenied, std::move(message)};
}
KivError KivError::grpc(std::string message) { return {ErrorKind::Grpc, std::move(message)}; }
// Its message is the given text exactly, with no prefix; an empty text gives an empty message.
KivError KivError::other(std::string message) { return {ErrorKind::Other, std::move(message)}; }

std::string KivError::message() const {
    const std::string& a = first_;
    const std::string& b = second_;
    // This is computed for every kind but read only by the Io case. It is empty when no cause is
    // held.
    const std::string cause = io_ ? io_->message() : std::string();
    switch (kind_) {
        case ErrorKind::InvalidUri: return "invalid KIV URI '" + a + "': " + b;
        case ErrorKind::ManifestNotFound: return "manifest not found: " + a;
        case ErrorKind::ManifestParse: return "manifest parse error for '" + a + "': " + b;
        case ErrorKind::ManifestValidation: return "manifest validation error: " + a;
        // The path is passed to message_beside, so the cause's text is formed with the path
        // already in the first placeholder.
        case ErrorKind::ManifestWrite:  // its template names the path already
            return "manifest write error for '" + a + "': " + (io_ ? io_->message_beside(a) : std::string());
        case ErrorKind::QueryPathNotFound: return "query path not found: '" + a + "' in manifest '" + b + "'";
        case ErrorKind::InvalidQueryPath: return "invalid query path: '" + a + "'";
        case ErrorKind::RepositoryNotFound: return "repository not found at '" + a + "'";
        case ErrorKind::RepositoryExists: return "repository already exists at '" + a + "'";
        case ErrorKind::EntityTypeNotFound: return "entity type not found: '" + a + "'";
        case ErrorKind::Vcs: return "VCS error: " + a;
        case ErrorKind::RefNotFound: return "ref not found: '" + a + "'";
        // For example, no_vcs_backend("push") renders as "cannot push: no version-control backend
        // is configured. …".
        case ErrorKind::NoVcsBackend:
            return "cannot " + a +
                   ": no version-control backend is configured. Filesystem state is preserved, but "
                   "history/sync is unavailable. Configure one with 'kiv backend configure'.";
        case ErrorKind::VcsUnavailable: return "version-control backend is unavailable: " + a;
        case ErrorKind::VcsOperationFailed: return "version-control backend operation failed (" + a + "): " + b;
        case ErrorKind::HashMismatch: return "content hash mismatch: expected " + a + ", got " + b;
        // io always stores a cause, so this suffix comes from the wrapped IoError.
        case ErrorKind::Io: return "I/O error: " + cause;
        case ErrorKind::MergeConflict: return "merge conflict at '" + a + "': " + b;
        case ErrorKind::SdlParse: return "SDL parse error: " + a;
        case ErrorKind::SdlValidation: return "SDL validation error: " + a;
        case ErrorKind::MergeStrategy: return "merge strategy error at '" + a + "': " + b;
        case ErrorKind::MergeValidation: return "merge validation error: " + a;
        case ErrorKind::NoRefSelected: return "no branch or commit specified and no default_branch configured. ";
        case ErrorKind::ResolveFailed: return "unable to resolve resource '" + a + "': " + b;
        case ErrorKind::PermissionDenied: return "permission denied: " + a;
        case ErrorKind::Grpc: return "gRPC error: " + a;
        // Every enumerator returns inside the switch.
        case ErrorKind::Other: return a;
    }
    // Reached only if kind_ holds a value outside the enumerators; such a value then renders as
    // its first text.
    return a;
}

}  // namespace kiv::model
