/*
 * Checks ManifestQuery::query, which follows a dot-separated path from a parsed YAML root through
 * mapping keys and sequence indexes and returns the value it reaches. Each test parses the fixture
 * with manifest() and writes expected selections as YAML text read back with yaml(). Failures are
 * compared by ErrorKind and by an exact message built from the path and the manifest id passed in.
 * The tests also fix which segments count as indexes, that a failed query leaves the root
 * unchanged, that scalar or tagged roots cannot be entered, and which events a miss inside a
 * mapping emits.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/resolve/query.hpp"
#include "core/text/events.hpp"
#include "core/yaml/reader.hpp"

using kiv::model::ErrorKind;
using kiv::resolve::ManifestQuery;

namespace {

// Passed to query as its own argument and used only in error messages and events; query does not
// read the fixture's id field for it.
constexpr const char* kId = "kiv://tale/character/piper";

// Under properties, 1 is an integer key and '2' a quoted text key, so only "properties.2" can be
// reached by a segment. tagged holds a tagged mapping, and empty and nothing give an empty
// sequence and a null to select or fail on.
const char* const kManifest = R"(id: kiv://tale/character/piper
name: Piper
principals:
  owners:
  - alice
  - bob
properties:
  traits: [brave, curious]
  1: numeric key
  '2': text key
  tagged: !ref {inner: x}
  nested: {a: {b: [10, {c: deep}]}}
  empty: []
  nothing: null
)";

kiv::yaml::Value manifest() {
    auto v = kiv::yaml::read_value(kManifest);
    EXPECT_TRUE(v.has_value());
    return *v;
}

kiv::yaml::Value yaml(const char* text) {
    auto v = kiv::yaml::read_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    return *v;
}

// The message quotes the whole path, not just the segment that missed.
std::string not_found(const std::string& path) {
    return "query path not found: '" + path + "' in manifest '" + kId + "'";
}

struct Case {
    std::string path;
    std::optional<std::string> value;  // YAML text of the expected selection
    std::optional<ErrorKind> kind;     // the failure otherwise
    std::string message;
};

}  // namespace

// Numeric segments index sequences from zero and may carry leading zeros and one leading plus
// sign, so "+01" reaches bob. Selections are compared as YAML values, so a tag on the selection
// must match too.
TEST(ManifestQueryTest, WalksMappingsAndSequences) {
    const Case cases[] = {
        {"name", "Piper", {}, {}},
        {"properties.traits", "[brave, curious]", {}, {}},
        {"properties.traits.1", "curious", {}, {}},
        {"principals.owners.0", "alice", {}, {}},
        {"principals.owners.+0", "alice", {}, {}},
        {"principals.owners.00", "alice", {}, {}},
        {"principals.owners.+01", "bob", {}, {}},
        {"properties.nested.a.b.1.c", "deep", {}, {}},
        {"properties.2", "text key", {}, {}},
        {"properties.nothing", "null", {}, {}},
        {"properties.empty", "[]", {}, {}},
        // A tagged value can be selected as a whole, only not entered.
        {"properties.tagged", "!ref {inner: x}", {}, {}},
    };
    const auto root = manifest();
    for (const auto& c : cases) {
        auto got = ManifestQuery::query(root, c.path, kId);
        ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().message();
        EXPECT_EQ(*got, yaml(c.value->c_str())) << c.path;
    }
}

// Empty paths and empty segments are InvalidQueryPath, with positions counted from zero. Anything
// else that does not resolve is QueryPathNotFound. An index must be digits with at most one
// leading '+', so "-0", "00x", "+", "++0" and " 0" miss. So do 2 on a two-item list, 2^64 and
// 2^64-1. Scalars, nulls and tagged values cannot be entered, integer keys are not matched by
// text, and keys are case-sensitive.
TEST(ManifestQueryTest, RefusesPathsWithTheirOwnErrors) {
    const auto nf = ErrorKind::QueryPathNotFound;
    const auto bad = ErrorKind::InvalidQueryPath;
    const Case cases[] = {
        {"", {}, bad, "invalid query path: 'query path cannot be empty'"},
        {"properties.", {}, bad, "invalid query path: 'empty segment at position 1 in path 'properties.''"},
        {".name", {}, bad, "invalid query path: 'empty segment at position 0 in path '.name''"},
        {"properties..traits", {}, bad,
         "invalid query path: 'empty segment at position 1 in path 'properties..traits''"},
        // The walk stops at the first miss, before a later empty segment is seen.
        {"missing..x", {}, nf, not_found("missing..x")},
        {"principals.owners.-0", {}, nf, not_found("principals.owners.-0")},
        {"principals.owners.00x", {}, nf, not_found("principals.owners.00x")},
        {"principals.owners.+", {}, nf, not_found("principals.owners.+")},
        {"principals.owners.++0", {}, nf, not_found("principals.owners.++0")},
        {"principals.owners. 0", {}, nf, not_found("principals.owners. 0")},
        {"principals.owners.2", {}, nf, not_found("principals.owners.2")},
        {"principals.owners.18446744073709551616", {}, nf, not_found("principals.owners.18446744073709551616")},
        {"principals.owners.18446744073709551615", {}, nf, not_found("principals.owners.18446744073709551615")},
        {"name.first", {}, nf, not_found("name.first")},
        {"properties.nothing.x", {}, nf, not_found("properties.nothing.x")},
        {"properties.tagged.inner", {}, nf, not_found("properties.tagged.inner")},
        {"properties.1", {}, nf, not_found("properties.1")},
        {"properties.missing.x", {}, nf, not_found("properties.missing.x")},
        {"Name", {}, nf, not_found("Name")},
        {"properties.empty.0", {}, nf, not_found("properties.empty.0")},
    };
    const auto root = manifest();
    // This copy shows after the loop that no failed query changed the root.
    const auto before = root;
    for (const auto& c : cases) {
        auto got = ManifestQuery::query(root, c.path, kId);
        ASSERT_FALSE(got.has_value()) << c.path;
        EXPECT_EQ(got.error().kind(), *c.kind) << c.path;
        EXPECT_EQ(got.error().message(), c.message) << c.path;
    }
    EXPECT_EQ(root, before);
}

// A null, bool, integer, string or tagged-mapping root cannot take even one segment, and the
// message uses the manifest id given, here "m".
TEST(ManifestQueryTest, ScalarRootCannotBeEntered) {
    const kiv::yaml::Value cases[] = {kiv::yaml::Value(), kiv::yaml::Value(true), kiv::yaml::Value(5),
                                      kiv::yaml::Value("text"), yaml("!t {a: 1}")};
    for (const auto& v : cases) {
        auto got = ManifestQuery::query(v, "a", "m");
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), "query path not found: 'a' in manifest 'm'");
    }
}

// A miss inside a mapping emits one event with the manifest id, full path, missing segment, dotted
// segments already walked, and the mapping's text keys in document order, quoted with inner quotes
// escaped. The integer key 3 is left out, while the tagged text key b is listed.
TEST(ManifestQueryTest, MissingMappingKeyIsReportedWithTheTextKeys) {
    std::vector<std::map<std::string, std::string>> events;
    // The sink writes into this local vector by reference, so it is replaced with an empty sink
    // right after the three queries, before any ASSERT can leave the test with the sink still
    // pointing at it.
    kiv::text::set_event_sink([&](const kiv::text::Event& e) {
        std::map<std::string, std::string> fields{{"message", e.message}};
        for (const auto& f : e.fields) fields[std::string(f.name)] = std::string(f.value);
        events.push_back(std::move(fields));
    });
    const auto root = yaml("properties: {a: 1, !t b: 2, 3: c, \"q\\\"\": 4}\nname: x\n");
    auto first = ManifestQuery::query(root, "properties.missing.x", kId);
    auto top = ManifestQuery::query(root, "nope", kId);
    auto index = ManifestQuery::query(yaml("[1]"), "5", kId);
    kiv::text::set_event_sink({});

    ASSERT_FALSE(first.has_value());
    ASSERT_FALSE(top.has_value());
    ASSERT_FALSE(index.has_value());
    ASSERT_EQ(events.size(), 2u);  // no event for a sequence miss
    EXPECT_EQ(events[0]["message"], "query segment not found in mapping");
    EXPECT_EQ(events[0]["manifest_id"], kId);
    EXPECT_EQ(events[0]["path"], "properties.missing.x");
    EXPECT_EQ(events[0]["segment"], "missing");
    EXPECT_EQ(events[0]["traversed"], "properties");
    EXPECT_EQ(events[0]["available_keys"], R"(["a", "b", "q\""])");
    EXPECT_EQ(events[1]["traversed"], "");
    EXPECT_EQ(events[1]["available_keys"], R"(["properties", "name"])");
}
