// Merge functions: the three-way merge and the diff of JSON documents under a merge schema. The texts are
// read in argument order, the schema first; the first one that fails is the error. The documents are read
// in place and dropped before the result text is made, so a large call holds the least at once.

#include "core/json/reader.hpp"
#include "core/merge/diff.hpp"
#include "core/merge/merge_engine.hpp"
#include "core/merge/sdl.hpp"
#include "python/binding/bodies.hpp"

namespace kiv::binding {

PyObject* fn::merge_merge(const Args& a) {
    std::string text;
    {
        auto schema = merge::sdl::SdlDocument::deserialize(a.text_view(0));
        if (!schema) return raise_value_error(schema.error().message());
        auto base = json::parse_doc(a.text_view(1));
        if (!base) return raise_value_error(base.error().message());
        auto current = json::parse_doc(a.text_view(2));
        if (!current) return raise_value_error(current.error().message());
        auto proposed = json::parse_doc(a.text_view(3));
        if (!proposed) return raise_value_error(proposed.error().message());
        const merge::merge_engine::MergeEngine engine(std::move(*schema));
        engine.merge(*base, *current, *proposed).serialize(text);
    }
    return json_result(text);
}

PyObject* fn::merge_diff(const Args& a) {
    std::string text;
    {
        auto schema = merge::sdl::SdlDocument::deserialize(a.text_view(0));
        if (!schema) return raise_value_error(schema.error().message());
        auto base = json::parse_doc(a.text_view(1));
        if (!base) return raise_value_error(base.error().message());
        auto candidate = json::parse_doc(a.text_view(2));
        if (!candidate) return raise_value_error(candidate.error().message());
        merge::diff::diff(*base, *candidate, *schema).serialize(text);
    }
    return json_result(text);
}

}  // namespace kiv::binding
