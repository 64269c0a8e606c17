// The merge schema reader and canonical paths: path syntax, path maps and identity texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "tests/core/kept_doc.hpp"
#include "core/json/writer.hpp"
#include "core/merge/path.hpp"
#include "core/merge/sdl.hpp"
#include "core/merge/strategies/ordered_unique.hpp"

using namespace kiv;
using merge::sdl::SdlDocument;

namespace {

// The returned reference comes from test::kept_node; `auto` at a call site deduces a json::Node
// and so copies it.
const json::Node& J(std::string_view text) { return test::kept_node(text); }

std::string schema_with(std::string_view properties) {
    // Wraps a properties text in the smallest schema that parses, with version "1".
    return std::string(R"({"schema":{"version":"1","properties":)") + std::string(properties) + "}}";
}

SdlDocument S(std::string_view properties) {
    auto d = SdlDocument::deserialize(schema_with(properties));
    // A schema that fails to parse fails the test here, yet a default SdlDocument is still
    // returned so the caller can go on.
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
    return d ? std::move(*d) : SdlDocument{};
}

}  // namespace

TEST(MergeSdl, ReadsStrategiesAndIdentityRules) {
    // The text mixes ignored extras (a top-level description, a property description, an unused
    // "key" under primitive_value), the map form of a variant such as {"array":null}, null for
    // optional fields, a repeated "name", and trailing whitespace, all of which must be accepted.
    auto d = SdlDocument::deserialize(R"({"description":"x","schema":{"version":"1","required":["a"],
        "properties":{
          "tags":{"type":"array","description":"d","merge":{"type":"set_union","identity":{"mode":"primitive_value","key":"id"}}},
          "edges":{"type":{"array":null},"merge":{"type":{"edge_list":null},"identity":{"mode":"key","key":"id"},"source_key":"from","target_key":null}},
          "name":{"type":"string","merge":{"type":"atomic","identity":null}},
          "name":{"type":"string","merge":{"type":"replace"}}
        }}}  )" "\n\t");
    ASSERT_TRUE(d.has_value()) << d.error().message();
    const auto& props = d->schema.properties;
    // Four definitions give three properties because "name" repeats.
    ASSERT_EQ(props.size(), 3u);
    EXPECT_EQ(d->schema.required, std::vector<std::string>{"a"});
    EXPECT_EQ(props.at("tags").merge.type, merge::sdl::MergeStrategyType::SetUnion);
    EXPECT_FALSE(props.at("tags").merge.identity->is_key());  // the extra "key" is ignored
    EXPECT_EQ(props.at("edges").merge.identity->key_name(), "id");
    EXPECT_EQ(props.at("edges").merge.source_key, "from");
    EXPECT_FALSE(props.at("edges").merge.target_key.has_value());
    EXPECT_EQ(props.at("name").merge.type, merge::sdl::MergeStrategyType::Replace);  // the later definition
    EXPECT_FALSE(props.at("name").merge.identity.has_value());

    // The array form; trailing fields with a default left off.
    auto positional = SdlDocument::deserialize(R"([["1",[],{"a":["array",["set_union",["primitive_value"]]],"b":["string",["atomic"]]}]])");
    ASSERT_TRUE(positional.has_value()) << positional.error().message();
    EXPECT_TRUE(positional->schema.required.empty());
    EXPECT_EQ(positional->schema.properties.at("a").merge.type, merge::sdl::MergeStrategyType::SetUnion);
    EXPECT_FALSE(positional->schema.properties.at("a").merge.identity->is_key());
    EXPECT_FALSE(positional->schema.properties.at("b").merge.identity.has_value());

    auto empty = SdlDocument::deserialize(R"({"schema":{"version":"1","properties":{}}})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->schema.properties.empty());
    EXPECT_TRUE(empty->schema.required.empty());
}

TEST(MergeSdl, Errors) {
    // The prefix ends where the merge value starts, so each case appends a merge value and the
    // closing braces.
    const std::string merge_prefix = R"({"schema":{"version":"1","properties":{"a":{"type":"array","merge":)";
    struct Case {
        std::string text;
        std::string message;
    };
    // Every message ends with a line and column; the column points just past the token where
    // reading stopped, as in "{}", where the missing field is reported at column 2, after the
    // closing brace.
    const std::vector<Case> cases = {
        {"{}", "missing field `schema` at line 1 column 2"},
        {R"({"schema":{"properties":{}}})", "missing field `version` at line 1 column 27"},
        {R"({"schema":{"version":"1"}})", "missing field `properties` at line 1 column 25"},
        {R"({"schema":{"version":"1","version":"2","properties":{}}})", "duplicate field `version` at line 1 column 34"},
        {R"({"schema":{"version":1,"properties":{}}})",
         "invalid type: integer `1`, expected a string at line 1 column 22"},
        {R"({"schema":{"version":"1","required":"a","properties":{}}})",
         "invalid type: string \"a\", expected a sequence at line 1 column 39"},
        {R"({"schema":5})", "invalid type: integer `5`, expected struct SdlSchemaBody at line 1 column 11"},
        {R"([])", "invalid length 0, expected struct SdlDocument with 1 element at line 1 column 2"},
        // In the array form the fields with a default may be left off, the others not.
        {R"({"schema":["1"]})", "invalid length 2, expected struct SdlSchemaBody with 3 elements at line 1 column 15"},
        {R"({"schema":{"version":"1","properties":{"a":[]}}})",
         "invalid length 0, expected struct PropertyDef with 2 elements at line 1 column 45"},
        {R"({"schema":{"version":"1","properties":{"a":["array"]}}})",
         "invalid length 1, expected struct PropertyDef with 2 elements at line 1 column 52"},
        {merge_prefix + "[]}}}}", "invalid length 0, expected struct MergeStrategyDef with 4 elements at line 1 column 69"},
        {R"({"schema":{"version":"1","properties":[]}})",
         "invalid type: sequence, expected a map at line 1 column 38"},
        {R"({"schema":{"version":"1","properties":{"a":{"type":"array"}}}})",
         "missing field `merge` at line 1 column 59"},
        {R"({"schema":{"version":"1","properties":{"a":{"merge":{"type":"atomic"}}}}})",
         "missing field `type` at line 1 column 70"},
        {R"({"schema":{"version":"1","properties":{"a":{"type":"list","merge":{"type":"atomic"}}}}})",
         "unknown variant `list`, expected one of `string`, `number`, `boolean`, `object`, `array` at line 1 column 57"},
        {R"({"schema":{"version":"1","properties":{"a":{"type":5,"merge":{"type":"atomic"}}}}})",
         "expected value at line 1 column 52"},
        {merge_prefix + R"({}}}}})", "missing field `type` at line 1 column 69"},
        {merge_prefix + R"({"type":"union"}}}}})",
         "unknown variant `union`, expected one of `replace`, `deep_merge`, `atomic`, `ordered_unique`, "
         "`set_union`, `edge_list` at line 1 column 82"},
        {merge_prefix + R"("atomic"}}}})",
         "invalid type: string \"atomic\", expected struct MergeStrategyDef at line 1 column 75"},
        {merge_prefix + R"({"type":"set_union","identity":{"mode":"key"}}}}}})",
         "missing field `key` at line 1 column 113"},
        {merge_prefix + R"({"type":"set_union","identity":{"mode":"key","key":7}}}}}})",
         "invalid type: integer `7`, expected a string at line 1 column 121"},
        {merge_prefix + R"({"type":"set_union","identity":"primitive_value"}}}}})",
         "invalid type: string \"primitive_value\", expected internally tagged enum IdentityRule at line 1 column 115"},
        {merge_prefix + R"({"type":"set_union","identity":{"mode":"x"}}}}}})",
         "unknown variant `x`, expected `primitive_value` or `key` at line 1 column 109"},
        {merge_prefix + R"({"type":"set_union","identity":{"mode":1}}}}}})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 107"},
        {merge_prefix + R"({"type":"set_union","identity":{"mode":"key","mode" :"key"}}}}}})",
         "duplicate field `mode` at line 1 column 119"},
        {merge_prefix + R"({"type":"set_union","identity":{"key":"id"}}}}}})",
         "missing field `mode` at line 1 column 110"},
        {R"({"schema":{"version":"1","properties":{}}} {})", "trailing characters at line 1 column 44"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        auto d = SdlDocument::deserialize(c.text);
        // Every case must be rejected with exactly its message.
        ASSERT_FALSE(d.has_value()) << c.text;
        EXPECT_EQ(d.error().message(), c.message) << c.text;
    }
}

TEST(MergePath, Parse) {
    using K = merge::path::PathSegment::Kind;
    struct Case {
        std::string text;
        std::vector<merge::path::PathSegment> segments;
    };
    // A dot separates keys and brackets hold an identity. A ']' outside brackets belongs to the
    // key, and inside brackets everything up to the first ']' is the identity, dots and '['
    // included. A trailing dot is dropped, and a dot before '[' is allowed.
    const std::vector<Case> ok = {
        {"details.tags[rock].name", {{K::Key, "details"}, {K::Key, "tags"}, {K::Identity, "rock"}, {K::Key, "name"}}},
        {"cast[a.b]", {{K::Key, "cast"}, {K::Identity, "a.b"}}},
        {"[x].y", {{K::Identity, "x"}, {K::Key, "y"}}},
        {"a]", {{K::Key, "a]"}}},
        {"a.", {{K::Key, "a"}}},
        {"a[x].", {{K::Key, "a"}, {K::Identity, "x"}}},
        {"a.[x]", {{K::Key, "a"}, {K::Identity, "x"}}},
        {"a[x[y]", {{K::Key, "a"}, {K::Identity, "x[y"}}},
    };
    for (const auto& c : ok) {
        auto p = merge::path::CanonicalPath::parse(c.text);
        ASSERT_TRUE(p.has_value()) << c.text;
        EXPECT_EQ(p->segments, c.segments) << c.text;
    }
    // After ']' only a dot or the end may follow; the last case shows that an unexpected two-byte
    // UTF-8 character is reported whole.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"", "path cannot be empty"},
        {"a..b", "invalid path syntax 'a..b': empty key segment"},
        {".a", "invalid path syntax '.a': empty key segment"},
        {"a[", "invalid path syntax 'a[': unclosed bracket"},
        {"a[x", "invalid path syntax 'a[x': unclosed bracket"},
        {"a[]", "invalid path syntax 'a[]': empty identity in brackets"},
        {"a[x]y", "invalid path syntax 'a[x]y': expected '.' or end after ']', got 'y'"},
        {"a[x][y]", "invalid path syntax 'a[x][y]': expected '.' or end after ']', got '['"},
        {"a[x]\xc3\xa9z", "invalid path syntax 'a[x]\xc3\xa9z': expected '.' or end after ']', got '\xc3\xa9'"},
    };
    for (const auto& [text, message] : bad) {
        auto p = merge::path::CanonicalPath::parse(text);
        ASSERT_FALSE(p.has_value()) << text;
        EXPECT_EQ(p.error().message(), message);
    }
}

TEST(MergePath, PathMaps) {
    struct Case {
        std::string properties;
        std::string document;
        std::vector<std::pair<std::string, std::string>> entries;  // path, compact value
    };
    const std::string set_union = R"({"type":"array","merge":{"type":"set_union","identity":{"mode":"primitive_value"}}})";
    // Without a schema, only leaves get entries, with list items by position, and empty containers
    // get none. A strategy-bound list gets an entry for the whole list and one per item identity;
    // an item with a non-string id, or none, such as 7 and the third item here, gets no entry.
    // Repeated identities give one entry, a scalar root has the path "", and a top-level list
    // starts with "[0]".
    const std::vector<Case> cases = {
        {"{}", R"({"a":{"b":1,"c":[1,2]},"e":{},"f":[]})", {{"a.b", "1"}, {"a.c[0]", "1"}, {"a.c[1]", "2"}}},
        {R"({"a.c":)" + set_union + "}", R"({"a":{"b":1,"c":[1,2]}})",
         {{"a.b", "1"}, {"a.c", "[1,2]"}, {"a.c[1]", "1"}, {"a.c[2]", "2"}}},
        {R"({"p":{"type":"array","merge":{"type":"edge_list","identity":{"mode":"key","key":"id"}}}})",
         R"({"p":[{"id":"x","v":1},{"id":7},{"v":2}]})",
         {{"p", R"([{"id":"x","v":1},{"id":7},{"v":2}])"}, {"p[x]", R"({"id":"x","v":1})"}, {"p[x].id", "\"x\""},
          {"p[x].v", "1"}}},
        {R"({"p":{"type":"array","merge":{"type":"ordered_unique"}}})", R"({"p":["a",{"k":true}]})",
         {{"p[0]", "\"a\""}, {"p[1]", R"({"k":true})"}, {"p[1].k", "true"}}},
        {"{}", "5", {{"", "5"}}},
        {"{}", "[1,[2]]", {{"[0]", "1"}, {"[1]", "[2]"}, {"[1][0]", "2"}}},
        {R"({"t":)" + set_union + "}", R"({"t":["x",1,"x"],"b":null})",
         {{"b", "null"}, {"t", R"(["x",1,"x"])"}, {"t[1]", "1"}, {"t[x]", "\"x\""}}},
        {"{}", R"({"a.b":1,"a":{"b":2}})", {{"a.b", "2"}}},  // keys are not escaped: the later insertion stays
    };
    for (const auto& c : cases) {
        auto schema = S(c.properties);
        auto doc = J(c.document);
        auto map = merge::path::build_path_map(doc, schema);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& e : map.entries()) {
            got.emplace_back(e.path, json::write(*e.value));
            // find on each entry's path must return that same entry, so no path appears twice in
            // the map.
            EXPECT_EQ(map.find(e.path), &e);
        }
        // The order of entries() is not compared, only their set.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.entries) << c.document;
        EXPECT_EQ(map.find("nowhere"), nullptr);
    }
}

// Path texts are ambiguous when keys hold dots or brackets: "a.b.c[0]" would parse as keys a, b, c
// and a position. The steps must still name the real keys.
TEST(MergePath, StepsKeepTheRealPlace) {
    using StepKind = merge::path::Step::Kind;
    auto schema = S(R"({"e":{"type":"array","merge":{"type":"edge_list","identity":{"mode":"key","key":"id"}}}})");
    auto doc = J(R"({"a.b":{"c[0]":1},"l":[{"k":2}],"e":[{"id":"x.y","v":3}]})");
    auto map = merge::path::build_path_map(doc, schema);
    struct Want {
        std::string path;
        std::vector<std::pair<StepKind, std::string>> steps;
    };
    const std::vector<Want> wants = {
        {"a.b.c[0]", {{StepKind::Key, "a.b"}, {StepKind::Key, "c[0]"}}},
        {"l[0].k", {{StepKind::Key, "l"}, {StepKind::Position, "0"}, {StepKind::Key, "k"}}},
        {"e[x.y].v", {{StepKind::Key, "e"}, {StepKind::Identity, "x.y"}, {StepKind::Key, "v"}}},
    };
    for (const auto& w : wants) {
        const merge::path::Entry* entry = map.find(w.path);
        ASSERT_NE(entry, nullptr) << w.path;
        std::vector<std::pair<StepKind, std::string>> got;
        // Each step's name is read out of the entry's path text, so its end must lie within that
        // text.
        for (const auto& s : map.steps(*entry)) {
            got.emplace_back(s.kind, std::string(s.name(entry->path)));
            EXPECT_LE(s.end, entry->path.size());
        }
        EXPECT_EQ(got, w.steps) << w.path;
    }
}

TEST(MergePath, IdentityTexts) {
    using merge::sdl::IdentityRule;
    const IdentityRule prim{IdentityRule::PrimitiveValue{}};
    const IdentityRule key{IdentityRule::Key{"id"}};
    // Under primitive_value, numbers, booleans and null keep their JSON text, strings lose their
    // quotes, and objects keep their compact text with key order as written. Under a key rule, a
    // string or number under the key gives its text, while a boolean, null, a missing key or a
    // non-object item gives "unknown".
    const std::vector<std::tuple<std::string, const IdentityRule*, std::string>> cases = {
        {"3", &prim, "3"},
        {"-3", &prim, "-3"},
        {"1.5", &prim, "1.5"},
        {"false", &prim, "false"},
        {"\"tag\"", &prim, "tag"},
        {"null", &prim, "null"},
        {R"({"b":1,"a":[2]})", &prim, R"({"b":1,"a":[2]})"},
        {R"({"id":"x"})", &key, "x"},
        {R"({"id":12})", &key, "12"},
        {R"({"id":true})", &key, "unknown"},
        {R"({"id":null})", &key, "unknown"},
        {R"({"other":1})", &key, "unknown"},
        {"\"id\"", &key, "unknown"},
    };
    for (const auto& [item, rule, want] : cases)
        EXPECT_EQ(merge::strategies::ordered_unique::extract_identity(J(item), *rule), want) << item;
}

TEST(MergePath, UnionIsSortedByBytesWithoutRepeats) {
    auto schema = S("{}");
    auto d1 = J(R"({"b":1,"a":{"b":2}})");
    auto d2 = J(R"({"a":5,"ab":1,"a0":1,"b":3})");
    auto d3 = J(R"({"a":[1]})");
    auto m1 = merge::path::build_path_map(d1, schema);
    auto m2 = merge::path::build_path_map(d2, schema);
    auto m3 = merge::path::build_path_map(d3, schema);
    const merge::path::PathMap* maps[] = {&m1, &m2, &m3};
    // The result is sorted by bytes, '.' before '0' before '[' before 'b', so "a.b" < "a0" <
    // "a[0]" < "ab"; "a" and "b", found in two maps, appear once.
    EXPECT_EQ(merge::path::path_union(maps), (std::vector<std::string>{"a", "a.b", "a0", "a[0]", "ab", "b"}));
}
