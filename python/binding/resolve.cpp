// Resolution functions. Each makes a Resolver for the call, which reads the base directory's provider.toml
// before the URI is looked at, resolves once and returns compact JSON.

#include "core/json/writer.hpp"
#include "core/model/manifest.hpp"
#include "core/resolve/resolver.hpp"
#include "python/binding/bodies.hpp"

namespace kiv::binding {

namespace {

namespace rs = kiv::resolve;

// A selected value as compact JSON (a text keeps its quotes); a manifest in its JSON form.
PyObject* resolution_result(const std::expected<rs::ResolveResult, model::KivError>& result) {
    if (!result) return map_error(result.error());
    if (result->is_value()) return json_result(json::write(result->value()));
    if (result->is_manifest()) {
        auto text = model::manifest_to_json(result->manifest());
        if (!text) return raise_value_error(text.error().message());
        return json_result(*text);
    }
    // The module never asks for an envelope; should it, the envelope's JSON form is the answer.
    auto value = rs::envelope_json_value(result->envelope());
    if (!value) return map_error(value.error());
    return json_result(json::write(*value));
}

// The module runs outside any asynchronous runtime, so its backends never start the server.
rs::Resolver module_resolver(const std::string& base_path) {
    return rs::Resolver::create(base_path, repo::ServerStart::Never);
}

}  // namespace

PyObject* fn::resolve(const Args& a) {
    const auto resolver = module_resolver(a.text(1));
    return resolution_result(resolver.resolve(a.text(0), rs::ResolveOptions{}));
}

PyObject* fn::resolve_with_options(const Args& a) {
    const auto resolver = module_resolver(a.text(1));
    rs::ResolveOptions options;
    options.branch = a.opt_text(2);
    options.commit = a.opt_text(3);
    options.path = a.opt_text(4);
    return resolution_result(resolver.resolve(a.text(0), options));
}

PyObject* fn::resolve_query(const Args& a) {
    const auto resolver = module_resolver(a.text(1));
    auto value = resolver.query(a.text(0), a.text(2));
    if (!value) return map_error(value.error());
    return json_result(json::write(*value));
}

PyObject* fn::list_repositories(const Args& a) {
    const auto resolver = module_resolver(a.text(0));
    auto names = resolver.list_repositories();
    if (!names) return map_error(names.error());
    std::string out = "[";
    for (std::size_t i = 0; i < names->size(); ++i) {
        if (i > 0) out += ',';
        json::write_string(out, (*names)[i]);
    }
    out += ']';
    return json_result(out);
}

}  // namespace kiv::binding
