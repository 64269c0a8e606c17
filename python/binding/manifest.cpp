// Manifest functions: reading YAML and JSON manifests, writing them back, editing and hashing them.

#include "core/model/manifest.hpp"
#include "core/model/manifest_edit.hpp"
#include "core/model/manifest_yaml_read.hpp"
#include "core/yaml/reader.hpp"
#include "python/binding/bodies.hpp"

namespace kiv::binding {

using model::Manifest;

namespace {

PyObject* manifest_result(const Manifest& m) {
    auto text = model::manifest_to_json(m);
    if (!text) return map_error(text.error());
    return json_result(*text);
}

// Reads a JSON-text argument into a manifest, raising the reader's message on failure.
std::optional<Manifest> read_json(const std::string& text) {
    auto m = model::manifest_from_json(text);
    if (!m) {
        map_error(m.error());
        return std::nullopt;
    }
    return std::move(*m);
}

// The same, keeping the values inside properties, references and metadata as their JSON text: for calls
// that only write the manifest back as JSON.
std::optional<model::JsonManifest> read_kept(std::string_view text) {
    auto m = model::json_manifest_from_json(text);
    if (!m) {
        map_error(m.error());
        return std::nullopt;
    }
    return std::move(*m);
}

// A value given as YAML text, as the JSON text the manifest will hold.
std::expected<std::string, json::Error> kept_value(std::string_view yaml_text) {
    return model::open_value_json(yaml::value_from_text(yaml_text));
}

// manifest_set_property and manifest_add_reference: the value text stored under the key argument.
PyObject* edited(const Args& a, model::ManifestEdit::Kind kind) {
    const auto value = kept_value(a.text_view(2));
    auto text = model::edit_manifest_json(a.text_view(0), {kind, a.text_view(1), &value});
    if (!text) return map_error(text.error());
    return json_result(*text);
}

}  // namespace

PyObject* fn::parse_manifest(const Args& a) {
    auto m = model::manifest_from_yaml_text(a.text(0));
    if (!m) return map_error(m.error());
    return manifest_result(*m);
}

PyObject* fn::manifest_new(const Args& a) {
    auto type = parse_entity_type(a.text(1));
    if (!type) return nullptr;
    return manifest_result(Manifest::create(a.text(0), std::string(type->str()), a.text(2), a.text(3)));
}

PyObject* fn::manifest_to_yaml(const Args& a) {
    auto m = read_json(a.text(0));
    if (!m) return nullptr;
    auto text = m->to_yaml();
    if (!text) return map_error(text.error());
    return text_result(*text);
}

PyObject* fn::manifest_from_yaml(const Args& a) {
    auto m = Manifest::from_yaml(a.text(0));
    if (!m) return map_error(m.error());
    return manifest_result(*m);
}

PyObject* fn::manifest_content_hash(const Args& a) {
    auto m = read_json(a.text(0));
    if (!m) return nullptr;
    auto hash = m->content_hash();
    if (!hash) return map_error(hash.error());
    return text_result(*hash);
}

PyObject* fn::manifest_set_property(const Args& a) {
    return edited(a, model::ManifestEdit::Kind::SetProperty);
}

PyObject* fn::manifest_add_reference(const Args& a) {
    return edited(a, model::ManifestEdit::Kind::AddReference);
}

PyObject* fn::manifest_set_representation(const Args& a) {
    auto m = read_kept(a.text_view(0));
    if (!m) return nullptr;
    m->representations.insert_or_assign(a.text(1),
                                        model::Representation{a.text(2), a.text(3), a.opt_text(4), a.opt_text(5)});
    return json_result(model::manifest_to_json(*m));
}

PyObject* fn::manifest_bump_version(const Args& a) {
    auto text = model::edit_manifest_json(a.text_view(0), {model::ManifestEdit::Kind::BumpVersion, {}, nullptr});
    if (!text) return map_error(text.error());
    return json_result(*text);
}

}  // namespace kiv::binding
