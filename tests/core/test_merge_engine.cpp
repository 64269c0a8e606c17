// The three-way merge engine: place by place, strategies by schema property, conflicts in path order, and
// every merged value written where its place is.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "tests/core/kept_doc.hpp"
#include "core/json/writer.hpp"
#include "core/merge/merge_engine.hpp"
#include "core/text/events.hpp"

using namespace kiv;

namespace {

// Parses through test::kept_doc and hands back a reference, which keeps the case tables short.
const json::Doc& J(std::string_view text) { return test::kept_doc(text); }

// Wraps a properties object in the same schema envelope the diff tests use.
merge::sdl::SdlDocument S(std::string_view properties) {
    auto d = merge::sdl::SdlDocument::deserialize(std::string(R"({"schema":{"version":"1","properties":)") +
                                                  std::string(properties) + "}}");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the enclosing function
    // and so cannot be used in one that returns a value; a bad schema is reported with its error
    // message and the test goes on.
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
    // On failure a default SdlDocument is returned, so the case still runs and fails on its own
    // result instead of crashing.
    return d ? std::move(*d) : merge::sdl::SdlDocument{};
}

struct Case {
    std::string what;
    std::string properties;
    std::string base, current, proposed;
    // want is the full serialized result, either {"Merged":...} or {"Conflicts":[...]}, built with
    // merged() or conflicts().
    std::string want;  // the compact JSON of the merge result
};

// One engine is built per case and serves both passes, once walking the three documents side by
// side and once through whole path maps; both passes must give the same text.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        merge::merge_engine::MergeEngine engine(S(c.properties));
        // Walking the documents side by side and comparing their whole path maps agree.
        for (bool through_maps : {false, true}) {
            // The argument order is base, then current, then proposed; vm() lists its values in
            // that same order.
            auto r = engine.merge(J(c.base), J(c.current), J(c.proposed), through_maps);
            EXPECT_EQ(r.serialize(), c.want) << c.what << (through_maps ? " (path maps)" : "");
        }
    }
}

// Builds the expected text of one conflict. b, c and p are already JSON texts, so strings must
// carry their quotes, as in vm("root.name", "\"a\"", "\"b\"", "\"c\""). The key order path,
// conflict_type, base, current, proposed has to match the serializer exactly.
std::string vm(std::string_view path, std::string_view b, std::string_view c, std::string_view p,
               std::string_view kind = "value_mismatch") {
    return std::string(R"({"path":")") + std::string(path) + R"(","conflict_type":")" + std::string(kind) +
           R"(","base":)" + std::string(b) + R"(,"current":)" + std::string(c) + R"(,"proposed":)" + std::string(p) + "}";
}
// Joins conflict texts with commas in the order given; for example, two items x and y give
// {"Conflicts":[x,y]}.
std::string conflicts(const std::vector<std::string>& list) {
    std::string out = R"({"Conflicts":[)";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
    return out + "]}";
}
std::string merged(std::string_view doc) { return R"({"Merged":)" + std::string(doc) + "}"; }

// Gives property e the edge_list strategy keyed by each item's "id" field.
const std::string kEdges = R"({"e":{"type":"array","merge":{"type":"edge_list","identity":{"mode":"key","key":"id"}}}})";

}  // namespace

// Several cases here show rules that are easy to miss. When current drops a key that proposed
// leaves as in base, the key stays. Added null values and empty objects are not written. Conflicts
// are sorted by path, so root.a comes before root.b. A top-level key named root yields the path
// root.a.
TEST(MergeEngine, ObjectsAndScalars) {
    run({
        {"equal documents", "{}", R"({"a":1,"b":[1,{"c":2}]})", R"({"a":1,"b":[1,{"c":2}]})",
         R"({"a":1,"b":[1,{"c":2}]})", merged(R"({"a":1,"b":[1,{"c":2}]})")},
        {"changes to different keys", "{}", R"({"name":"a","n":1})", R"({"name":"b","n":1})",
         R"({"name":"a","n":2})", merged(R"({"name":"b","n":2})")},
        {"both change one key", "{}", R"({"name":"a"})", R"({"name":"b"})", R"({"name":"c"})",
         conflicts({vm("root.name", "\"a\"", "\"b\"", "\"c\"")})},
        {"a deleted key comes back", "{}", R"({"a":1,"b":2})", R"({"a":1})", R"({"a":1,"b":2})",
         merged(R"({"a":1,"b":2})")},
        {"deleted on one side, changed on the other", "{}", R"({"a":1,"b":2})", R"({"a":1})",
         R"({"a":1,"b":3})", merged(R"({"a":1,"b":3})")},
        {"new keys are appended in path order", "{}", R"({"z":1,"o":{"k":1}})",
         R"({"z":1,"o":{"k":1,"n":2},"b":1,"a":"x","nul":null,"e":{}})", R"({"z":1,"o":{"k":1}})",
         merged(R"({"z":1,"o":{"k":1,"n":2},"a":"x","b":1})")},
        {"conflicts come in path order", "{}", R"({"b":1,"a":1})", R"({"b":2,"a":2})", R"({"b":3,"a":3})",
         conflicts({vm("root.a", "1", "2", "3"), vm("root.b", "1", "2", "3")})},
        {"atomic property over an object merges its leaves one by one",
         R"({"o":{"type":"object","merge":{"type":"atomic"}}})", R"({"o":{"a":1,"b":1}})", R"({"o":{"a":2,"b":1}})",
         R"({"o":{"a":1,"b":2}})", merged(R"({"o":{"a":2,"b":2}})")},
        {"deep merge at a scalar place", R"({"d":{"type":"object","merge":{"type":"deep_merge"}}})", R"({"d":1})",
         R"({"d":"x"})", R"({"d":"y"})", conflicts({vm("root.d", "1", "\"x\"", "\"y\"", "structural_conflict")})},
        // Objects have no place of their own: the scalar's place goes, and the new keys cannot be written.
        {"one side turns a scalar into an object", R"({"d":{"type":"object","merge":{"type":"deep_merge"}}})",
         R"({"d":1})", R"({"d":{"b":1,"a":2}})", R"({"d":1})",
         conflicts({vm("root.d.a", "null", "2", "null", "structural_conflict"),
                    vm("root.d.b", "null", "1", "null", "structural_conflict")})},
        {"a top-level key named root", "{}", R"({"root":{"a":1}})", R"({"root":{"a":2}})", R"({"root":{"a":3}})",
         conflicts({vm("root.a", "1", "2", "3")})},
        {"a top-level key named root is written back under it", "{}", R"({"root":{"a":1}})",
         R"({"root":{"a":2}})", R"({"root":{"a":1}})", merged(R"({"root":{"a":2}})")},
        {"a value that cannot be written", "{}", R"({"a":1})", R"({"a":{"b":2}})", R"({"a":1})",
         conflicts({vm("root.a.b", "null", "2", "null", "structural_conflict")})},
    });
}

// Keys holding dots or brackets are written back under the literal key, not split into nested
// places. Lists without a strategy are matched by position, so an edit inside item 0 merges field
// by field.
TEST(MergeEngine, WritesEachValueWhereItsPlaceIs) {
    run({
        {"a key holding a dot", "{}", R"({"a.b":1,"a":{"b":1}})", R"({"a.b":1,"a":{"b":2}})",
         R"({"a.b":1,"a":{"b":1}})", merged(R"({"a.b":1,"a":{"b":2}})")},
        {"a key holding a dot, changed", "{}", R"({"a.b":1})", R"({"a.b":2})", R"({"a.b":1})",
         merged(R"({"a.b":2})")},
        {"a key holding brackets", "{}", R"({"x[0]":1})", R"({"x[0]":2})", R"({"x[0]":1})", merged(R"({"x[0]":2})")},
        {"a document that is one scalar", "{}", "5", "6", "5", merged("6")},
        {"a scalar document changed twice", "{}", "5", "6", "7", conflicts({vm("root.", "5", "6", "7")})},
        {"a document that is a list", "{}", "[1,2]", "[1,2,3]", "[1,2]", merged("[1,2,3]")},
        {"an item by position, not by content", "{}", R"({"l":[{"k":"1"},{"k":"0"}]})",
         R"({"l":[{"k":"1"},{"k":"0"}]})", R"({"l":[{"k":"x"},{"k":"0"}]})", merged(R"({"l":[{"k":"x"},{"k":"0"}]})")},
        {"an edit inside a positional item", "{}", R"({"items":[{"name":"a","k":1},{"name":"b"}]})",
         R"({"items":[{"name":"x","k":1},{"name":"b"}]})", R"({"items":[{"name":"a","k":2},{"name":"b"}]})",
         merged(R"({"items":[{"name":"x","k":2},{"name":"b"}]})")},
        {"two edits of one positional item field", "{}", R"({"items":[{"name":"a"}]})", R"({"items":[{"name":"x"}]})",
         R"({"items":[{"name":"y"}]})", conflicts({vm("root.items[0].name", "\"a\"", "\"x\"", "\"y\"")})},
    });
}

// Lists without a strategy are taken whole from whichever side changed them, and conflict at the
// list's own path when both sides change them. The last two cases show that edge_list without
// identity falls back to matching on "id".
TEST(MergeEngine, ListsThatOnlyMergeWhole) {
    run({
        {"an appended scalar item", "{}", R"({"t":[1,2]})", R"({"t":[1,2,3]})", R"({"t":[1,2]})",
         merged(R"({"t":[1,2,3]})")},
        {"a changed scalar item", "{}", R"({"t":[1,2]})", R"({"t":[1,2]})", R"({"t":[1,5]})", merged(R"({"t":[1,5]})")},
        {"both sides change the list differently", "{}", R"({"t":[1,2]})", R"({"t":[1,2,3]})", R"({"t":[0,1,2]})",
         conflicts({vm("root.t", "[1,2]", "[1,2,3]", "[0,1,2]")})},
        {"a removed object item", "{}", R"({"items":[{"n":"a"},{"n":"b"}]})", R"({"items":[{"n":"a"}]})",
         R"({"items":[{"n":"a"},{"n":"b"}]})", merged(R"({"items":[{"n":"a"}]})")},
        {"a new list of objects", "{}", R"({})", R"({"items":[{"n":1}]})", R"({})", merged(R"({"items":[{"n":1}]})")},
        {"an added empty list", "{}", R"({"a":1})", R"({"a":1,"l":[]})", R"({"a":1})", merged(R"({"a":1,"l":[]})")},
        {"a scalar that becomes a list", "{}", R"({"a":1})", R"({"a":[1,2]})", R"({"a":1})", merged(R"({"a":[1,2]})")},
        {"an object that becomes a list", "{}", R"({"a":{"b":1}})", R"({"a":[1]})", R"({"a":{"b":1}})",
         merged(R"({"a":[1]})")},
        {"a list nested in a positional item", "{}", R"({"items":[{"tags":[1],"n":1}]})",
         R"({"items":[{"tags":[1,2],"n":1}]})", R"({"items":[{"tags":[1],"n":2}]})",
         merged(R"({"items":[{"tags":[1,2],"n":2}]})")},
        {"an item list inside a list", "{}", "[[1],[2]]", "[[1],[2,3]]", "[[0],[2]]", merged("[[0],[2,3]]")},
        {"a list strategy without identity takes its default rule",
         R"({"p":{"type":"array","merge":{"type":"ordered_unique"}}})", R"({"p":["a"]})", R"({"p":["a","b"]})",
         R"({"p":["c","a"]})", merged(R"({"p":["a","b","c"]})")},
        {"edge list without identity goes by id", R"({"e":{"type":"array","merge":{"type":"edge_list"}}})",
         R"({"e":[{"id":"a"}]})", R"({"e":[{"id":"a"},{"id":"c","w":1}]})", R"({"e":[{"id":"b"},{"id":"a"}]})",
         merged(R"({"e":[{"id":"a"},{"id":"b"},{"id":"c","w":1}]})")},
        {"edge list without identity, one item changed twice",
         R"({"e":{"type":"array","merge":{"type":"edge_list"}}})", R"({"e":[{"id":"a","w":1}]})",
         R"({"e":[{"id":"a","w":2}]})", R"({"e":[{"id":"a","w":3}]})",
         conflicts({vm("root.e[a]", R"({"id":"a","w":1})", R"({"id":"a","w":2})", R"({"id":"a","w":3})")})},
    });
}

// With identity, a reordering that puts a different key at a place is an identity_mutation
// conflict. A numeric id is shown as [?]. An item removed at the end is kept rather than dropped.
// Set union gives the sorted union, here ["a","b","c","d"].
TEST(MergeEngine, ListStrategiesWithIdentity) {
    const std::string tags =
        R"({"t":{"type":"array","merge":{"type":"set_union","identity":{"mode":"primitive_value"}}}})";
    run({
        {"both sides append edges", kEdges, R"({"e":[{"id":"a"}]})", R"({"e":[{"id":"a"},{"id":"c"}]})",
         R"({"e":[{"id":"a"},{"id":"b"}]})", merged(R"({"e":[{"id":"a"},{"id":"b"},{"id":"c"}]})")},
        {"an edge moved to the front", kEdges, R"({"e":[{"id":"a"},{"id":"b"}]})",
         R"({"e":[{"id":"b"},{"id":"a"}]})", R"({"e":[{"id":"a"},{"id":"b"}]})",
         conflicts({vm("root.e[a]", R"({"id":"a"})", R"({"id":"b"})", R"({"id":"a"})", "identity_mutation")})},
        {"a numeric key value at the mutation", kEdges, R"({"e":[{"id":1},{"id":2}]})",
         R"({"e":[{"id":1},{"id":2}]})", R"({"e":[{"id":2}]})",
         conflicts({vm("root.e[?]", R"({"id":1})", R"({"id":1})", R"({"id":2})", "identity_mutation")})},
        {"trailing removal is no mutation; items are never removed", kEdges, R"({"e":[{"id":"a"},{"id":"b"}]})",
         R"({"e":[{"id":"a"}]})", R"({"e":[{"id":"a"},{"id":"b"}]})", merged(R"({"e":[{"id":"a"},{"id":"b"}]})")},
        {"an edit inside a keyed item goes through the whole list", kEdges, R"({"e":[{"id":"a","w":1}]})",
         R"({"e":[{"id":"a","w":2}]})", R"({"e":[{"id":"a","w":1},{"id":"b"}]})",
         merged(R"({"e":[{"id":"a","w":2},{"id":"b"}]})")},
        {"set union of scalars", tags, R"({"t":["b","a"]})", R"({"t":["b","a","c"]})", R"({"t":["a","d"]})",
         merged(R"({"t":["a","b","c","d"]})")},
        {"an added empty list under a list strategy", tags, R"({})", R"({"t":[]})", R"({})", merged(R"({"t":[]})")},
    });
}

TEST(MergeEngine, SetValueAtPathErrors) {
    using merge::path::Step;
    // An empty schema, so places are named only by keys and list positions.
    auto schema = S("{}");
    // One map, built from a document that holds both places, supplies the path text and steps used
    // against every case document.
    auto map = merge::path::build_path_map(J(R"({"a":{"b":1},"l":[{"k":1}]})").root(), schema);
    // Looks up a place; on a miss it records a failure and returns an empty path and steps, so the
    // loop still runs.
    auto steps_of = [&](std::string_view p) {
        const merge::path::Entry* e = map.find(p);
        EXPECT_NE(e, nullptr) << p;
        return e ? std::pair{e->path, map.steps(*e)} : std::pair{std::string_view(), std::span<const Step>()};
    };
    struct Case {
        std::string place, document, want;
    };
    // Covers a missing parent object, which is created and appended, a scalar parent, a non-object
    // root, an empty list, and an object standing where a list is expected.
    const std::vector<Case> cases = {
        {"a.b", R"({"a":5})", "cannot set key 'b' on non-object"},
        {"a.b", R"({"x":1})", R"({"x":1,"a":{"b":true}})"},
        {"a.b", "[1]", "cannot enter non-object at 'a'"},
        {"l[0].k", R"({"l":[]})", "identity '0' not found in array"},
        {"l[0].k", R"({"l":{"0":{}}})", "identity '0' not found in array"},
        {"l[0].k", R"({"l":[{"k":0}]})", R"({"l":[{"k":true}]})"},
    };
    for (const auto& c : cases) {
        auto [path, steps] = steps_of(c.place);
        // The case document is wrapped as a mutable merge value, and set_value_at_path edits it in
        // place.
        merge::MValue doc(J(c.document).root());
        merge::TextKeeper keys;
        // Every case writes the JSON value true, so a success shows up as true at the target
        // place.
        auto r = merge::merge_engine::set_value_at_path(doc, path, steps, J("true").root(), keys);
        std::string written;
        // The document is written out even when the call fails; the check below uses it only on
        // success.
        merge::write_to(written, doc);
        // A success is compared by the written document and a failure by its error text, against
        // the same want field.
        EXPECT_EQ(r ? written : r.error(), c.want) << c.place << " in " << c.document;
    }
}

// A side that leaves out keys of base is seen with base's values there, at any depth of objects.
TEST(MergeEngine, MergeMissing) {
    // Each tuple is the reference, the target and the document the target should be seen as. Lists
    // are not entered, and a scalar on either side is left alone.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {R"({"a":1,"b":{"c":1,"d":2}})", R"({"b":{"c":5},"x":1})", R"({"b":{"c":5,"d":2},"x":1,"a":1})"},
        {R"({"l":[{"a":1}]})", R"({"l":[{}]})", R"({"l":[{}]})"},  // lists are not entered
        {R"({"a":{"b":1}})", R"({"a":7})", R"({"a":7})"},
        {R"({"a":1})", "5", "5"},
        {"5", R"({"a":1})", R"({"a":1})"},
    };
    // Flattens a path map into path and written-value pairs, sorted so that only the contents are
    // compared, not the order of entries.
    auto entries = [](const merge::path::PathMap& m) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : m.entries()) out.emplace_back(e.path, json::write(*e.value));
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto schema = S("{}");
    for (const auto& [ref, target, want] : cases) {
        // The reference root passed last supplies the values for keys the target leaves out.
        auto seen = merge::path::build_path_map(J(target).root(), schema, false, &J(ref).root());
        // The target seen with the reference's values must give the same places and values as a
        // plain map of want.
        EXPECT_EQ(entries(seen), entries(merge::path::build_path_map(J(want).root(), schema))) << target;
    }
}

TEST(MergeEngine, AValueThatCannotBeWrittenIsReportedAsAnEvent) {
    std::vector<std::string> seen;
    // Keeps only Debug events; the sink captures seen by reference.
    text::set_event_sink([&](const text::Event& e) {
        if (e.level == text::Level::Debug) seen.push_back(e.message);
    });
    merge::merge_engine::MergeEngine engine(S("{}"));
    // Current turns a into an object whose key b cannot be written where proposed still holds the
    // scalar 1.
    auto r = engine.merge(J(R"({"a":1})"), J(R"({"a":{"b":2}})"), J(R"({"a":1})"));
    // The sink is cleared before the checks, since its lambda refers to the local vector seen.
    text::set_event_sink({});
    EXPECT_EQ(r.serialize(), conflicts({vm("root.a.b", "null", "2", "null", "structural_conflict")}));
    // The event carries the place a.b and set_value_at_path's own error text, the same text the
    // first SetValueAtPathErrors case expects.
    EXPECT_EQ(seen, std::vector<std::string>{"merge_engine: failed to set value at path 'a.b': cannot set key 'b' on non-object"});
}
