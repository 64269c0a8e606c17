// Merge functions: the three-way merge and the diff of JSON documents under a merge schema. The texts are
// read in argument order, the schema first; the first one that fails is the error.

#include "core/json/reader.hpp"
#include "core/merge/diff.hpp"
#include "core/merge/merge_engine.hpp"
#include "core/merge/sdl.hpp"
#include "python/binding/bodies.hpp"

namespace kiv::binding {

PyObject* fn::merge_merge(const Args& a) {
    auto schema = merge::sdl::SdlDocument::deserialize(a.text(0));
    if (!schema) return map_error(schema.error());
    auto base = json::parse(a.text(1));
    if (!base) return map_error(base.error());
    auto current = json::parse(a.text(2));
    if (!current) return map_error(current.error());
    auto proposed = json::parse(a.text(3));
    if (!proposed) return map_error(proposed.error());
    const merge::merge_engine::MergeEngine engine(std::move(*schema));
    auto result = engine.merge(std::move(*base), std::move(*current), std::move(*proposed));
    return json_result(result.serialize());
}

PyObject* fn::merge_diff(const Args& a) {
    auto schema = merge::sdl::SdlDocument::deserialize(a.text(0));
    if (!schema) return map_error(schema.error());
    auto base = json::parse(a.text(1));
    if (!base) return map_error(base.error());
    auto candidate = json::parse(a.text(2));
    if (!candidate) return map_error(candidate.error());
    return json_result(merge::diff::diff(*base, *candidate, *schema).serialize());
}

}  // namespace kiv::binding
