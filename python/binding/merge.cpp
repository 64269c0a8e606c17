// Merge functions: the three-way merge and the diff of JSON documents under a merge schema. The texts are
// read in argument order, the schema first; the first one that fails is the error. The documents are read
// in place and dropped before the result text is made, so a large call holds the least at once.

#include "core/json/reader.hpp"
#include "core/merge/diff.hpp"
#include "core/merge/merge_engine.hpp"
#include "core/merge/sdl.hpp"
#include "core/mem/huge_pages.hpp"
#include "python/binding/bodies.hpp"

namespace kiv::binding {

namespace {

// Large documents give the result text room for as much as they hold, which it often reaches: as a
// huge-page region that room is only address space until it is written, and the text is spared the
// copies of growing step by step. Smaller texts grow as usual, on memory malloc has at hand.
void make_room(mem::HugeString& text, std::size_t documents) {
    if (mem::is_huge_request(documents)) text.reserve(documents);
}

}  // namespace

PyObject* fn::merge_merge(const Args& a) {
    mem::HugeString text;
    {
        auto schema = merge::sdl::SdlDocument::deserialize(a.text_view(0));
        if (!schema) return map_error(schema.error());
        auto base = json::parse_doc(a.text_view(1));
        if (!base) return map_error(base.error());
        auto current = json::parse_doc(a.text_view(2));
        if (!current) return map_error(current.error());
        auto proposed = json::parse_doc(a.text_view(3));
        if (!proposed) return map_error(proposed.error());
        const merge::merge_engine::MergeEngine engine(std::move(*schema));
        make_room(text, a.text_view(1).size() + a.text_view(2).size() + a.text_view(3).size());
        engine.merge(*base, *current, *proposed).serialize(text);
    }
    return json_result(text);
}

PyObject* fn::merge_diff(const Args& a) {
    mem::HugeString text;
    {
        auto schema = merge::sdl::SdlDocument::deserialize(a.text_view(0));
        if (!schema) return map_error(schema.error());
        auto base = json::parse_doc(a.text_view(1));
        if (!base) return map_error(base.error());
        auto candidate = json::parse_doc(a.text_view(2));
        if (!candidate) return map_error(candidate.error());
        make_room(text, a.text_view(1).size() + a.text_view(2).size());
        merge::diff::diff(*base, *candidate, *schema).serialize(text);
    }
    return json_result(text);
}

}  // namespace kiv::binding
