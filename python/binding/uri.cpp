// URI and entity-type functions, and `version`.
#include "core/json/writer.hpp"
#include "core/model/uri.hpp"
#include "python/binding/bodies.hpp"

namespace kiv::binding::fn {

namespace {

// A record built field by field: nothing trimmed or tested beyond the entity type.
std::optional<model::KivUri> built_uri(const Args& a) {
    auto type = parse_entity_type(a.text(1));
    if (!type) return std::nullopt;
    model::KivUri uri = model::KivUri::make(a.text(0), std::move(*type), a.text(2));
    uri.fragment = a.opt_text(3);
    return uri;
}

}  // namespace

PyObject* parse_uri(const Args& a) {
    auto uri = model::KivUri::from_str(a.text(0));
    if (!uri) return map_error(uri.error());
    return json_result(uri->serialize());
}

PyObject* uri_new(const Args& a) {
    auto uri = built_uri(a);
    if (!uri) return nullptr;
    return json_result(uri->serialize());
}

PyObject* uri_identity(const Args& a) {
    auto uri = model::KivUri::from_str(a.text(0));
    if (!uri) return map_error(uri.error());
    return text_result(uri->identity());
}

PyObject* uri_manifest_path(const Args& a) {
    auto uri = model::KivUri::from_str(a.text(0));
    if (!uri) return map_error(uri.error());
    return text_result(uri->manifest_path());
}

PyObject* uri_format(const Args& a) {
    auto uri = built_uri(a);
    if (!uri) return nullptr;
    return text_result(uri->to_string());
}

PyObject* entity_type_parse(const Args& a) {
    const std::string& s = a.text(0);
    if (auto v = model::EntityType::validate(s); !v) return map_error(v.error());
    return json_result(json::quote(s));
}

PyObject* entity_type_directory_name(const Args& a) {
    auto type = parse_entity_type(a.text(0));
    if (!type) return nullptr;
    return text_result(type->to_string());
}

// KIV_VERSION: the package version, which the build takes from pyproject.toml, its one place.
PyObject* version(const Args&) { return text_result(KIV_VERSION); }

}  // namespace kiv::binding::fn
