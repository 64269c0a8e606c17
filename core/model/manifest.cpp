// Manifest records: construction, editing, the YAML value form, the YAML text and its hash.
#include "core/model/manifest.hpp"

#include "core/model/content_hash.hpp"
#include "core/model/error.hpp"
#include "core/yaml/emitter.hpp"

namespace kiv::model {

namespace yaml = kiv::yaml;

Manifest Manifest::create(std::string_view repository, std::string entity_type, std::string_view entity_id,
                          std::string name) {
    Manifest m;
    m.id = "kiv://";
    m.id += repository;
    if (entity_type == "world") {
        // A repository's world manifest is named after the repository itself.
        m.id += "/world/";
        m.id += repository;
    } else {
        m.id += '/';
        m.id += entity_type;
        m.id += '/';
        m.id += entity_id;
    }
    m.name = std::move(name);
    // The version keeps its default of 0 and all maps start empty.
    m.entity_type = std::move(entity_type);
    return m;
}

void Manifest::set_property(std::string key, yaml::Value value) {
    // An existing key's value is replaced, not merged.
    properties.insert_or_assign(std::move(key), std::move(value));
}

void Manifest::add_reference(std::string key, yaml::Value value) {
    references.insert_or_assign(std::move(key), std::move(value));
}

void Manifest::set_representation(std::string key, Representation representation) {
    representations.insert_or_assign(std::move(key), std::move(representation));
}

// ---------------------------------------------------------------------------------------------------
// YAML value form

namespace {

yaml::Value text_list(const std::vector<std::string>& items) {
    yaml::Sequence s;
    s.reserve(items.size());
    for (const auto& x : items) s.emplace_back(x);
    return yaml::Value(std::move(s));
}

template <class Map>
yaml::Value value_map(const Map& m) {
    yaml::Mapping out;
    out.reserve(m.size());
    // Since std::map keys are unique and already byte-ordered, the mapping is filled in that same
    // order.
    for (const auto& [k, v] : m) out.insert_new(yaml::Value(k), yaml::Value(v));
    return yaml::Value(std::move(out));
}

void put(yaml::Mapping& m, std::string_view key, yaml::Value v) { m.insert_new(yaml::Value(key), std::move(v)); }

yaml::Value manifest_value(const Manifest& m) {
    yaml::Mapping root;
    // This holds the ten top-level keys at most, reached only when principals, provenance and
    // metadata are all present.
    root.reserve(10);
    // The keys go in the declaration order of the fields, which fixes the emitted text and so the
    // content hash.
    put(root, "id", m.id);
    put(root, "name", m.name);
    put(root, "entity_type", m.entity_type);
    put(root, "version", yaml::Value(m.version));
    if (m.principals) {
        const Principal& p = *m.principals;
        yaml::Mapping pm;
        // Owners are written even when the list is empty, while the other two lists are omitted
        // when empty.
        put(pm, "owners", text_list(p.owners));
        if (!p.maintainers.empty()) put(pm, "maintainers", text_list(p.maintainers));
        if (!p.publishers.empty()) put(pm, "publishers", text_list(p.publishers));
        put(root, "principals", yaml::Value(std::move(pm)));
    }
    // Properties, representations and references are always written, as an empty mapping if need
    // be; metadata appears only when it has entries.
    put(root, "properties", value_map(m.properties));
    {
        yaml::Mapping reps;
        reps.reserve(m.representations.size());
        for (const auto& [label, r] : m.representations) {
            yaml::Mapping rm;
            put(rm, "hash", r.hash);
            put(rm, "format", r.format);
            // Absent optional texts are omitted entirely rather than written as null.
            if (r.uri) put(rm, "uri", *r.uri);
            if (r.tier) put(rm, "tier", *r.tier);
            reps.insert_new(yaml::Value(label), yaml::Value(std::move(rm)));
        }
        put(root, "representations", yaml::Value(std::move(reps)));
    }
    put(root, "references", value_map(m.references));
    if (m.provenance) {
        const Provenance& p = *m.provenance;
        yaml::Mapping pm;
        if (p.model) put(pm, "model", *p.model);
        if (p.prompt_hash) put(pm, "prompt_hash", *p.prompt_hash);
        if (p.seed) put(pm, "seed", *p.seed);
        if (!p.parameters.empty()) put(pm, "parameters", value_map(p.parameters));
        if (p.derived_from) put(pm, "derived_from", *p.derived_from);
        // The timestamp is written as RFC 3339 text in UTC with a Z suffix, not as a YAML
        // timestamp value.
        if (p.created_at) put(pm, "created_at", format_rfc3339_z(*p.created_at));
        put(root, "provenance", yaml::Value(std::move(pm)));
    }
    if (!m.metadata.empty()) put(root, "metadata", value_map(m.metadata));
    return yaml::Value(std::move(root));
}

}  // namespace

// Building the value cannot fail, so this always succeeds; only to_yaml's emitter step reports
// errors.
std::expected<yaml::Value, KivError> Manifest::to_value() const { return manifest_value(*this); }

std::expected<std::string, KivError> Manifest::to_yaml() const {
    auto text = yaml::emit(manifest_value(*this));
    // The emitter's message becomes the payload of a ManifestValidation error.
    if (!text) return std::unexpected(KivError::manifest_validation(std::move(text.error())));
    return std::move(*text);
}

std::expected<std::string, KivError> Manifest::content_hash() const {
    auto text = to_yaml();
    if (!text) return std::unexpected(std::move(text.error()));
    // The hash covers the emitted YAML bytes, so any change to field order, omissions or emitter
    // output changes it. A to_yaml error is passed through unchanged.
    return ContentHash::from_str_content(*text).to_string();
}

}  // namespace kiv::model
