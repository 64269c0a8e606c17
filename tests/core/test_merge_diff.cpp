// The path-by-path diff of two documents under a merge schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "tests/core/kept_doc.hpp"
#include "core/merge/diff.hpp"

using namespace kiv;

namespace {

const json::Doc& J(std::string_view text) { return test::kept_doc(text); }

}  // namespace

// Each case is a schema property set, a base, a candidate and the exact serialized diff expected.
// The cases pin down several rules. Key order alone gives no change. A key set to null counts as
// removed, and null over null still reports a removal. A new null key is ignored. Numbers differ
// by spelling, so 1 against 1.0 is modified. An empty object adds no paths. A whole scalar
// document sits at path "root.".
TEST(MergeDiff, Changes) {
    // With no properties there is no merge strategy, so the arrays in these cases are compared
    // item by item by index, as in the root.t[0] and root.t[1] case.
    const std::string none = "{}";
    // Gives t the set_union strategy with primitive_value identity. For base [1,2] against [2],
    // the diff then reports root.t modified as a whole plus root.t[1] removed with old value 1.
    const std::string tags =
        R"({"t":{"type":"array","merge":{"type":"set_union","identity":{"mode":"primitive_value"}}}})";
    // want is compared as exact text, so the order of changes and the spelling of each value must
    // match the serializer.
    struct Case {
        std::string properties, base, candidate, want;
    };
    const std::vector<Case> cases = {
        {none, R"({"a":1,"o":{"x":[1,"s"]}})", R"({"o":{"x":[1,"s"]},"a":1})", R"({"changes":[]})"},
        {none, R"({"a":1})", R"({"a":2})", R"({"changes":[{"path":"root.a","op":"modified","old_value":1,"new_value":2}]})"},
        {none, R"({"a":1})", R"({})", R"({"changes":[{"path":"root.a","op":"removed","old_value":1}]})"},
        {none, R"({"a":1})", R"({"a":null})", R"({"changes":[{"path":"root.a","op":"removed","old_value":1}]})"},
        {none, R"({"a":null})", R"({"a":null})", R"({"changes":[{"path":"root.a","op":"removed","old_value":null}]})"},
        {none, R"({})", R"({"a":null})", R"({"changes":[]})"},
        {none, R"({"a":null})", R"({"a":1})",
         R"({"changes":[{"path":"root.a","op":"modified","old_value":null,"new_value":1}]})"},
        {none, R"({"a":1})", R"({"a":1.0})",
         R"({"changes":[{"path":"root.a","op":"modified","old_value":1,"new_value":1.0}]})"},
        {none, R"({"x":{"y":1,"z":2}})", R"({})",
         R"({"changes":[{"path":"root.x.y","op":"removed","old_value":1},{"path":"root.x.z","op":"removed","old_value":2}]})"},
        {none, R"({"e":{}})", R"({"f":{}})", R"({"changes":[]})"},
        {none, R"({"t":[1,2]})", R"({"t":[2]})",
         R"({"changes":[{"path":"root.t[0]","op":"modified","old_value":1,"new_value":2},{"path":"root.t[1]","op":"removed","old_value":2}]})"},
        {tags, R"({"t":[1,2]})", R"({"t":[2]})",
         R"({"changes":[{"path":"root.t","op":"modified","old_value":[1,2],"new_value":[2]},{"path":"root.t[1]","op":"removed","old_value":1}]})"},
        {none, R"({"a":{"b":1},"c":3})", R"({"a":{"b":2},"b":5,"c":3})",
         R"({"changes":[{"path":"root.a.b","op":"modified","old_value":1,"new_value":2},{"path":"root.b","op":"added","new_value":5}]})"},
        {none, "1", "\"x\"", R"({"changes":[{"path":"root.","op":"modified","old_value":1,"new_value":"x"}]})"},
        {none, R"({"s":"a\"\n"})", R"({})", R"({"changes":[{"path":"root.s","op":"removed","old_value":"a\"\n"}]})"},
    };
    for (const auto& c : cases) {
        // The properties text is spliced into a fixed schema wrapper, so it must itself be a JSON
        // object.
        auto schema = merge::sdl::SdlDocument::deserialize(R"({"schema":{"version":"1","properties":)" +
                                                           c.properties + "}}");
        // Stops the test at once if a case's schema cannot be read, since every diff below depends
        // on it; each case is then diffed both by walking and through path maps.
        ASSERT_TRUE(schema.has_value());
        // Walking the documents side by side and comparing their whole path maps agree.
        for (bool through_maps : {false, true})
            EXPECT_EQ(merge::diff::diff(J(c.base), J(c.candidate), *schema, through_maps).serialize(), c.want)
                << c.base << " -> " << c.candidate << (through_maps ? " (path maps)" : "");
    }
}
