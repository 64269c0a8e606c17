// Validation of the records through their JSON forms. Kept apart from the checker so that code using
// only the documents and the checker does not pull in the records' writers.
#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/model/schema.hpp"

namespace kiv::model::schema {

namespace {

template <class M>
std::expected<void, Findings> validate_manifest_record(const M& manifest) {
    // The document accepts anything inside properties, references and metadata: their values need not
    // be converted to be checked.
    auto value = manifest_json_outline(manifest);
    if (!value) {
        // The conversion's own message: the writer's text that the validation error wraps.
        const KivError& e = value.error();
        std::string why = e.kind() == ErrorKind::ManifestValidation ? e.first() : e.message();
        return std::unexpected(Findings{"manifest serialization error: " + why});
    }
    return validate_manifest_value(*value);
}

}  // namespace

std::expected<void, Findings> validate_manifest(const Manifest& manifest) { return validate_manifest_record(manifest); }

std::expected<void, Findings> validate_manifest(const CheckedManifest& manifest) {
    return validate_manifest_record(manifest);
}

}  // namespace kiv::model::schema
