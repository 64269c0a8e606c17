// The schema documents, and validation of manifests and commits given as JSON.
#include "core/json/writer.hpp"
#include "core/model/commit.hpp"
#include "core/model/manifest.hpp"
#include "core/model/schema.hpp"
#include "python/binding/bodies.hpp"

namespace kiv::binding::fn {

namespace {

// {"valid":true}, or {"valid":false,"errors":[...]} with the findings in the order given.
PyObject* validation_result(const std::expected<void, model::schema::Findings>& outcome) {
    // The valid case is complete as written; the invalid case only opens the errors array, which
    // the loop fills and "]}" closes, so findings "a" and "b" give
    // {"valid":false,"errors":["a","b"]}.
    std::string out = outcome ? "{\"valid\":true}" : "{\"valid\":false,\"errors\":[";
    if (!outcome) {
        bool first = true;
        for (const auto& text : outcome.error()) {
            // A comma goes before every finding except the first.
            if (!first) out.push_back(',');
            first = false;
            json::write_string(out, text);
        }
        out += "]}";
    }
    return json_result(out);
}

}  // namespace

PyObject* manifest_schema_json(const Args&) { return json_result(json::write(model::schema::manifest_schema())); }

PyObject* commit_schema_json(const Args&) { return json_result(json::write(model::schema::commit_schema())); }

PyObject* validate_manifest(const Args& a) {
    // Text that cannot be read as a manifest raises ValueError instead of returning valid false;
    // only a parsed manifest reaches schema validation.
    auto manifest = model::checked_manifest_from_json(a.text_view(0));
    if (!manifest) return map_error(manifest.error());
    return validation_result(model::schema::validate_manifest(*manifest));
}

PyObject* validate_commit(const Args& a) {
    // As with manifests, a commit that fails to parse raises ValueError before any validation
    // runs.
    auto commit = model::commit_from_json(a.text(0));
    if (!commit) return map_error(commit.error());
    return validation_result(model::schema::validate_commit(*commit));
}

}  // namespace kiv::binding::fn
