// The keys of the manifest's records in the JSON form, in declaration order: shared by the full reading
// and the quick edit, which must agree on them.
#pragma once

#include <array>
#include <string_view>

namespace kiv::model {

inline constexpr std::array<std::string_view, 3> kPrincipalFields = {"owners", "maintainers", "publishers"};
inline constexpr std::array<std::string_view, 4> kRepresentationFields = {"hash", "format", "uri", "tier"};
inline constexpr std::array<std::string_view, 6> kProvenanceFields = {"model",      "prompt_hash",  "seed",
                                                                      "parameters", "derived_from", "created_at"};
inline constexpr std::array<std::string_view, 10> kManifestFields = {
    "id", "name", "entity_type", "version", "principals", "properties", "representations", "references",
    "provenance", "metadata"};

}  // namespace kiv::model
