// kiv:// URIs: repository, entity type, entity id (which may hold '/') and an optional fragment.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/error.hpp"
#include "core/model/entity_type.hpp"

namespace kiv::model {

struct KivUri {
    std::string repository;
    EntityType entity_type = EntityType::unchecked({});
    std::string entity_id;
    std::optional<std::string> fragment;  // from_str never yields an empty one; a built record may hold one

    // Parses "[kiv://]repo/type/id[/more...][#fragment]", white space around it ignored. Bytes that are not
    // UTF-8 are refused.
    static std::expected<KivUri, KivError> from_str(std::string_view text);
    // The three parts copied unchanged, no fragment, no validation.
    static KivUri make(std::string repository, EntityType entity_type, std::string entity_id);

    // "kiv://repo/type/id", then "#fragment" when there is a fragment (a lone "#" for an empty one).
    std::string to_string() const;
    // The display form without the fragment.
    std::string identity() const;
    // Relative to the repository root: "repository.yaml" for the type "world", else "type/id.yaml".
    std::string manifest_path() const;
    // {"repository":…,"entity_type":…,"entity_id":…,"fragment":… or null}, compact.
    std::string serialize() const;

    friend bool operator==(const KivUri&, const KivUri&) = default;
};

}  // namespace kiv::model
