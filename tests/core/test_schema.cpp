/*
 * Exercises the schema support end to end: a regular-expression matcher, the built-in commit and
 * manifest schema documents, and a checker that reports each violation as "JSON pointer: message"
 * text. JSON text is parsed into a Value and passed to validate_value, validate_commit_value or
 * validate_manifest_value; records go through validate_commit or validate_manifest. The expected
 * findings are compared as whole ordered lists, so the tests also pin down the order in which
 * findings are reported. The helpers commit_json and manifest_json build a valid base document
 * that each case then varies.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/model/commit.hpp"
#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/model/schema.hpp"
#include "core/schema/pattern.hpp"

namespace {

using kiv::json::Value;
namespace schema = kiv::model::schema;
using Lines = std::vector<std::string>;

// Records a non-fatal failure naming the bad text but still returns a default Value, so the test
// keeps running and the validator's verdict on that value shows up as a second failure.
Value parse(const std::string& text) {
    auto v = kiv::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Value();
}

// ---- the pattern matcher ----

TEST(SchemaPattern, SearchesLikeEcma262) {
    // One search case: the pattern, the subject, and whether search should find a match anywhere
    // in the subject.
    struct Case {
        const char* pattern;
        const char* subject;
        bool found;
    };
    const std::string hex64(64, 'a');
    // The cases follow ECMA-262 semantics over code points: "^" and "$" anchor only at the ends of
    // the input, and "." and classes consume one decoded character, never a single byte.
    const Case cases[] = {
        // $ is the end of input only: no match before a final line feed.
        {"^[a-f0-9]{64}$", "", false},
        {"^[a-f0-9]{4}$", "abcd", true},
        {"^[a-f0-9]{4}$", "abcd\n", false},
        {"^[a-f0-9]{4}$", "abcde", false},
        {"^[a-f0-9]{4}$", "abc", false},
        {"^[a-f0-9]{4}$", "ABCD", false},
        {"^kiv://", "kiv://x", true},
        {"^kiv://", " kiv://x", false},
        // Without ^ the pattern may match anywhere.
        {"kiv", "a kiv b", true},
        {"b+c", "aabbbc", true},
        {"^[a-zA-Z0-9_-]+/[a-z]+$", "a_-Z9/bc", true},
        {"^[a-zA-Z0-9_-]+/[a-z]+$", "a/b/c", false},
        {"^[^/]*$", "no slash", true},
        {"^[^/]*$", "one/slash", false},
        {"^a.c$", "a\xC3\xA9" "c", true},  // "." takes one code point, not one byte
        {"^a.c$", "a\nc", false},
        {"^\\d{2,3}$", "12", true},
        {"^\\d{2,3}$", "1234", false},
        {"^\\w+\\s\\S$", "ab_1 x", true},
        {"^a{2,}$", "a", false},
        {"^a{2,}$", "aaaa", true},
        {"^a+?b$", "aaab", true},
        {"^ab?c$", "ac", true},
        // Fixed repetitions after a variable one: the variable one gives back what they need.
        {"^a+ab$", "aaab", true},
        {"^[a-f]*f{2}3$", "abfff3", true},
        {"^[a-f]*f{2}3$", "abf3", false},
        {"x{2}y", "xxxy", true},
        // Class ranges across the 63/64 boundary, up to 127, and past ASCII.
        {"^[?-@]+$", "?@", true},
        {"^[^?-@]$", "@", false},
        {"^[^?-@]$", ">", true},
        {"^[!-\\x7f]+$", "!~\x7f?@", true},
        {"^[!-\\x7f]+$", " ", false},
        {"^[a-\xC3\xA9]+$", "b\xC3\xA9", true},
        {"^[a-\xC3\xA9]+$", "\xC3\xAA", false},
        {"^x{1$", "x{1", true},  // a brace that starts no quantifier is literal
        {"^\\$\\.\\u0041$", "$.A", true},
        {"^[\\]a-]$", "-", true},
        {"", "anything", true},
        // An ill-formed sequence is one U+FFFD per maximal part, never the character an overlong form or a
        // surrogate imitates.
        {"^[^/]*$", "a\xC0\xAF" "b", true},
        {"^[a-z]+$", "\xC1\xA1", false},
        {"^a.c$", "a\xED\xA0\x80" "c", false},
        {"^a.{3}c$", "a\xED\xA0\x80" "c", true},
        {"^a.c$", "a\xEF\xBF\xBD" "c", true},
        // Lazy and greedy repetitions find the same matches.
        {"^a*?a{2}$", "aaaa", true},
        {"^[ab]*?b$", "abab", true},
        {"a+?$", "bba", true},
    };
    // ASSERT_TRUE ends the whole test at the first pattern that fails to compile, so later cases
    // are not run after a compile error.
    for (const auto& c : cases) {
        auto p = kiv::schema::Pattern::compile(c.pattern);
        ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error();
        EXPECT_EQ(p->search(c.subject), c.found) << c.pattern << " on " << c.subject;
    }
}

// A backtracking matcher would take exponential time or deep recursion on these patterns, so
// finishing at all is part of what is checked.
TEST(SchemaPattern, ManyChoicesStayLinear) {
    // Tried choice by choice, these take exponential time or recurse once per atom.
    const std::string as(200, 'a');
    // On 200 "a"s with no "b", a backtracking matcher would try every way of splitting the run
    // among the six stars, which is on the order of C(205,5) splits.
    auto stars = kiv::schema::Pattern::compile("a*a*a*a*a*a*b");
    ASSERT_TRUE(stars.has_value());
    EXPECT_FALSE(stars->search(as));
    EXPECT_TRUE(stars->search(as + "b"));

    std::string optional;
    // Builds 100000 optional atoms, a 200000-character pattern, so any recursion per atom would
    // exhaust the stack.
    for (int i = 0; i < 100000; ++i) optional += "a?";
    auto many = kiv::schema::Pattern::compile("^" + optional + "b$");
    ASSERT_TRUE(many.has_value());
    // Twenty "a"s use only 20 of the optional atoms; the remaining atoms must match empty before
    // "b".
    const std::string few(20, 'a');
    EXPECT_TRUE(many->search(few + "b"));
    EXPECT_FALSE(many->search(few + "c"));
    // Without "^", the all-optional prefix can match empty, so "$" alone decides the result, and
    // any subject matches at its end.
    EXPECT_TRUE(kiv::schema::Pattern::compile(optional + "$")->search(few));
}

TEST(SchemaPattern, RefusesWhatItCannotMatch) {
    // Each of these is a construct the matcher does not support or an ill-formed pattern (groups,
    // alternation, a quantifier with nothing to repeat, an unclosed class, a backreference, a word
    // boundary, reversed bounds, a trailing backslash). compile must return an error rather than a
    // pattern that could match differently.
    for (const char* bad : {"(ab)", "a|b", "*a", "a**", "^*", "[abc", "\\1", "\\bx", "[z-a]", "a{3,2}", "\\"}) {
        EXPECT_FALSE(kiv::schema::Pattern::compile(bad).has_value()) << bad;
    }
}

// ---- the documents ----

TEST(SchemaDocuments, AreNewEqualCopiesWithTheDraftAndIds) {
    // Each call builds its own document, so matching serialized text shows that repeated calls
    // give equal contents.
    EXPECT_EQ(kiv::json::write(schema::commit_schema()), kiv::json::write(schema::commit_schema()));
    EXPECT_EQ(kiv::json::write(schema::manifest_schema()), kiv::json::write(schema::manifest_schema()));
    for (const Value& doc : {schema::commit_schema(), schema::manifest_schema()}) {
        ASSERT_TRUE(doc.is_object());
        // at_index(0) shows that object members keep their insertion order and that "$schema" is
        // written first.
        EXPECT_EQ(doc.as_object().at_index(0).key, "$schema");
        EXPECT_EQ(doc.find("$schema")->as_string(), "https://json-schema.org/draft/2020-12/schema");
    }
    EXPECT_EQ(schema::commit_schema().find("$id")->as_string(), "kiv://schema/commit.json");
    EXPECT_EQ(schema::manifest_schema().find("$id")->as_string(), "kiv://schema/manifest.json");
}

// ---- commits ----

const std::string kId = std::string(64, 'a');
// A hash in the only form the schemas accept: "blake3:" followed by 64 lowercase hex digits.
const std::string kHash = "blake3:" + std::string(64, '0');

// The overrides go just before the closing brace, so they must begin with a comma.
std::string commit_json(const std::string& overrides) {
    std::string base = "{\"id\":\"" + kId + "\",\"parent\":\"" + std::string(64, 'b') +
                       "\",\"timestamp\":\"2024-01-02T03:04:05Z\",\"author\":\"a\",\"message\":\"m\","
                       "\"manifest_hash\":\"" + kHash + "\",\"changes\":[{\"path\":\"p\",\"operation\":\"set\","
                       "\"new_value\":\"v\"}]";
    return base + overrides + "}";
}

TEST(SchemaCommit, GoodCommitsValidate) {
    // The base document is valid, so any failure in the other cases comes from the changes those
    // cases make.
    EXPECT_TRUE(schema::validate_commit_value(parse(commit_json(""))).has_value());
    // A root commit's null parent is taken as no parent.
    Value root = parse(commit_json(""));
    // Replaces the hex parent with a default Value, which is serialized as JSON null.
    root.as_object().insert_or_assign("parent", Value());
    auto r = schema::validate_commit_value(root);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error()[0]);
    // The document alone refuses that null: the leniency is the commit validation's.
    EXPECT_EQ(schema::validate_value(schema::commit_schema(), root),
              Lines{"/parent: null is not of type \"string\""});
}

// Each case lists every finding for one document in order, so both missing and extra findings make
// the case fail.
TEST(SchemaCommit, ReportsEachViolationWithItsPlace) {
    struct Case {
        std::string json;
        Lines findings;
    };
    // Uppercase hex fails because the class in the pattern allows only a-f and 0-9.
    const std::string upper(64, 'A');
    // In the wrong-type case, "/signature" is reported between "/author" and "/message" although
    // it appears later in the instance. Findings follow the order of the schema's properties, and
    // the "type" and "enum" findings for one value are both reported.
    const Case cases[] = {
        {"{\"id\":\"abc\",\"timestamp\":\"t\",\"author\":\"a\",\"message\":\"m\",\"manifest_hash\":\"" + kHash + "\"}",
         {"/id: \"abc\" does not match \"^[a-f0-9]{64}$\""}},
        {"{\"id\":\"" + upper + "\",\"timestamp\":\"t\",\"author\":\"a\",\"message\":\"m\",\"manifest_hash\":\"" +
             kHash + "\"}",
         {"/id: \"" + upper + "\" does not match \"^[a-f0-9]{64}$\""}},
        {"{\"id\":\"" + kId + "\",\"timestamp\":\"t\",\"author\":\"a\",\"message\":\"m\",\"manifest_hash\":\"" +
             std::string(64, '0') + "\"}",
         {"/manifest_hash: \"" + std::string(64, '0') + "\" does not match \"^blake3:[a-f0-9]{64}$\""}},
        // A line feed after the digits is not allowed by "$".
        {"{\"id\":\"" + kId + "\\n\",\"timestamp\":\"t\",\"author\":\"a\",\"message\":\"m\",\"manifest_hash\":\"" +
             kHash + "\"}",
         {"/id: \"" + kId + "\\n\" does not match \"^[a-f0-9]{64}$\""}},
        // Missing members are reported at the object holding them, in the document's order.
        {"{\"author\":\"a\",\"changes\":[{\"operation\":\"sett\"},{}]}",
         {": \"id\" is a required property", ": \"timestamp\" is a required property",
          ": \"message\" is a required property", ": \"manifest_hash\" is a required property",
          "/changes/0: \"path\" is a required property",
          "/changes/0/operation: \"sett\" is not one of [\"set\",\"delete\",\"append\",\"remove\"]",
          "/changes/1: \"path\" is a required property", "/changes/1: \"operation\" is a required property"}},
        // A wrong kind of value: the type and the enum both speak.
        {"{\"id\":5,\"timestamp\":null,\"author\":[],\"message\":{\"a\":1},\"manifest_hash\":1.5,\"signature\":true,"
         "\"changes\":[{\"path\":\"p\",\"operation\":3}]}",
         {"/id: 5 is not of type \"string\"", "/timestamp: null is not of type \"string\"",
          "/author: [] is not of type \"string\"", "/signature: true is not of type \"string\"",
          "/message: {\"a\":1} is not of type \"string\"", "/manifest_hash: 1.5 is not of type \"string\"",
          "/changes/0/operation: 3 is not of type \"string\"",
          "/changes/0/operation: 3 is not one of [\"set\",\"delete\",\"append\",\"remove\"]"}},
        {"[]", {": [] is not of type \"object\""}},
        {"{\"id\":\"" + kId + "\",\"timestamp\":\"t\",\"author\":\"a\",\"message\":\"m\",\"manifest_hash\":\"" + kHash +
             "\",\"changes\":{}}",
         {"/changes: {} is not of type \"array\""}},
    };
    // validate_commit_value must fail here; ASSERT_FALSE keeps r.error() from being read on a
    // success.
    for (const auto& c : cases) {
        auto r = schema::validate_commit_value(parse(c.json));
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error(), c.findings) << c.json;
    }
}

// ---- manifests ----

std::string manifest_json(const std::string& members) {
    // The base has every required manifest member; "members" must start with a comma, like the
    // commit overrides.
    return "{\"id\":\"kiv://tinvale/character/piper\",\"name\":\"Piper\",\"entity_type\":\"character\","
           "\"version\":1" + members + "}";
}

TEST(SchemaManifest, FullManifestValidates) {
    // Values under properties and metadata are arbitrary, and created_at is not checked as a
    // date-time.
    Value m = parse(manifest_json(
        ",\"principals\":{\"owners\":[\"a\"],\"maintainers\":[],\"publishers\":[\"p\"]},"
        "\"properties\":{\"x\":{\"deep\":[1,null]}},"
        "\"representations\":{\"main\":{\"hash\":\"" + kHash + "\",\"format\":\"png\",\"uri\":\"s3://b/k\","
        "\"tier\":\"draft\"}},\"references\":{\"r\":\"kiv://a/b/c\"},"
        "\"provenance\":{\"model\":\"m\",\"prompt_hash\":\"" + kHash + "\",\"seed\":\"7\","
        "\"parameters\":{\"k\":\"v\"},\"derived_from\":\"kiv://x/y/z/v1\",\"created_at\":\"not checked\"},"
        "\"metadata\":{\"any\":true}"));
    // On failure the message shows only the first finding, which is enough to spot which member
    // broke.
    auto r = schema::validate_manifest_value(m);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error()[0]);
}

TEST(SchemaManifest, ReportsEachViolationWithItsPlace) {
    struct Case {
        std::string members;
        Lines findings;
    };
    // The key "a/b~c" is reported as "a~1b~0c", escaped as in a JSON Pointer. "-2.0" passes the
    // integer type check and fails only the minimum, and it is echoed in its written form. In the
    // "main" representation, the missing "format" is reported before the bad hash below it.
    const Case cases[] = {
        {",\"entity_type\":\"\"", {"/entity_type: \"\" is shorter than 1 character"}},
        {",\"id\":\"kiv://r/t/a/b\"",
         {"/id: \"kiv://r/t/a/b\" does not match \"^kiv://[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+$\""}},
        {",\"version\":-1", {"/version: -1 is less than the minimum of 0"}},
        {",\"version\":1.5", {"/version: 1.5 is not of type \"integer\""}},
        {",\"version\":-2.0", {"/version: -2.0 is less than the minimum of 0"}},
        {",\"representations\":{\"a/b~c\":{\"hash\":\"" + kHash + "\",\"format\":\"png\",\"tier\":\"final\"}}",
         {"/representations/a~1b~0c/tier: \"final\" is not one of [\"draft\",\"production\",\"distribution\"]"}},
        {",\"representations\":{\"main\":{\"hash\":\"sha256:x\"},\"ok\":{\"hash\":\"" + kHash +
             "\",\"format\":\"png\"}}",
         {"/representations/main: \"format\" is a required property",
          "/representations/main/hash: \"sha256:x\" does not match \"^blake3:[a-f0-9]{64}$\""}},
        {",\"provenance\":{\"prompt_hash\":\"x\",\"parameters\":{\"k\":1},\"derived_from\":\"http://x\"}",
         {"/provenance/prompt_hash: \"x\" does not match \"^blake3:[a-f0-9]{64}$\"",
          "/provenance/parameters/k: 1 is not of type \"string\"",
          "/provenance/derived_from: \"http://x\" does not match \"^kiv://\""}},
        {",\"principals\":{\"owners\":[\"a\",2],\"publishers\":\"p\"}",
         {"/principals/owners/1: 2 is not of type \"string\"", "/principals/publishers: \"p\" is not of type \"array\""}},
        {",\"properties\":[],\"metadata\":null", {"/properties: [] is not of type \"object\"",
                                                 "/metadata: null is not of type \"object\""}},
    };
    // Each case starts from the valid base and replaces or adds only the members it names.
    for (const auto& c : cases) {
        // The overriding members come last; the reader keeps the later value of a repeated key.
        Value m = parse(manifest_json(""));
        // substr(1) drops the leading comma so the members parse as an object of their own.
        Value extra = parse("{" + c.members.substr(1) + "}");
        // insert_or_assign replaces a base member that has the same key and adds any new key.
        for (const auto& mem : extra.as_object()) m.as_object().insert_or_assign(mem.key, mem.value);
        auto r = schema::validate_manifest_value(m);
        ASSERT_FALSE(r.has_value()) << c.members;
        EXPECT_EQ(r.error(), c.findings) << c.members;
    }
}

// "\xC3\xA9" is two bytes but one code point, so a byte count would give the same result here; the
// accepting case checks that a code point counts as one character.
TEST(SchemaManifest, EntityTypeLengthCountsCharacters) {
    // One non-ASCII character is one character, however many bytes it takes.
    Value m = parse(manifest_json(",\"entity_type\":\"\xC3\xA9\""));
    EXPECT_TRUE(schema::validate_manifest_value(m).has_value());
}

// ---- records ----

TEST(SchemaRecords, RecordsAreCheckedThroughTheirJsonForms) {
    using kiv::model::Commit;
    using kiv::model::Manifest;
    namespace commit = kiv::model::commit;
    // Every root commit the system makes validates.
    Commit root = Commit::create(std::nullopt, "a", "m", kHash, {commit::Change::set("p", std::nullopt, "v")});
    // Commit::create supplies the id and timestamp, so the validation shows that generated values
    // match the schema's patterns.
    EXPECT_TRUE(schema::validate_commit(root).has_value());
    // A child commit with no changes also validates, so "changes" may be empty.
    EXPECT_TRUE(schema::validate_commit(Commit::create(root.id, "a", "m", kHash, {})).has_value());
    // The hash "h" is the only invalid part, so the single expected finding shows that the
    // generated fields pass.
    Commit child = Commit::create(root.id, "a", "m", "h", {});
    auto r = schema::validate_commit(child);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Lines{"/manifest_hash: \"h\" does not match \"^blake3:[a-f0-9]{64}$\""});

    Manifest m = Manifest::create("tinvale", "character", "piper", "Piper");
    EXPECT_TRUE(schema::validate_manifest(m).has_value());
    // An empty entity_type breaks minLength 1 and gives exactly one finding.
    m.entity_type = "";
    auto mr = schema::validate_manifest(m);
    ASSERT_FALSE(mr.has_value());
    EXPECT_EQ(mr.error(), Lines{"/entity_type: \"\" is shorter than 1 character"});

    // A property mapping keyed by null has no JSON form: one text, nothing checked.
    kiv::yaml::Mapping bad;
    // A null key cannot become a JSON object member, so serialization fails before any schema
    // check.
    bad.insert_or_assign(kiv::yaml::Value(), kiv::yaml::Value(1));
    m.set_property("k", kiv::yaml::Value(std::move(bad)));
    mr = schema::validate_manifest(m);
    ASSERT_FALSE(mr.has_value());
    // The serialization error comes back as the only line, and no schema findings are added.
    EXPECT_EQ(mr.error(), Lines{"manifest serialization error: key must be a string"});
}

// The manifest document accepts anything inside properties, references and metadata, so a manifest is
// checked without their values: the findings are those of its whole JSON form.
TEST(SchemaRecords, ManifestsAreCheckedWithoutTheValuesTheDocumentLeavesOpen) {
    // The first manifest is valid. The second breaks id and entity_type, with deep property
    // values. The third has bad representation and provenance values, and a property named "hash"
    // that would fail if properties were checked.
    const std::vector<std::string> manifests = {
        R"({"id":"kiv://a/b/c","name":"n","entity_type":"t"})",
        R"({"id":"x","name":"n","entity_type":"","version":2,"properties":{"k":{"deep":[1,{"x":null}]},"e":[]},
            "references":{"r":"kiv://a/b/c"},"metadata":{"m":{"n":1.5}},"principals":{"owners":["o"]}})",
        R"({"id":"kiv://a/b/c","name":"n","entity_type":"t","representations":{"r":{"hash":"h","format":"png",
            "tier":"final"}},"provenance":{"prompt_hash":"p","derived_from":"x","parameters":{"a":"b"}},
            "properties":{"hash":"h"},"metadata":{}})",
    };
    for (const auto& text : manifests) {
        auto m = kiv::model::manifest_from_json(text);
        ASSERT_TRUE(m.has_value()) << text;
        // The full JSON form, open values included, is what validate_manifest's result is compared
        // against.
        auto whole = m->to_json_value();
        ASSERT_TRUE(whole.has_value());
        Lines want = schema::validate_value(schema::manifest_schema(), *whole);
        auto got = schema::validate_manifest(*m);
        // A success is treated as an empty list, so valid and invalid manifests are compared the
        // same way.
        EXPECT_EQ(got ? Lines{} : got.error(), want) << text;
    }
}

// ---- the checker on other documents ----

TEST(SchemaChecker, KeywordsBeyondOurDocumentsUses) {
    // The document and instance are JSON text; an empty findings list means the instance is valid.
    struct Case {
        const char* document;
        const char* instance;
        Lines findings;
    };
    // minLength ignores non-strings and counts code points. A bound is echoed as written ("2.0")
    // or reformatted ("1e+300"). "integer" accepts 3.0, and enum treats 1.0 as equal to 1. The
    // largest 64-bit unsigned value passes minimum 0. "/a" comes before "/b" because properties
    // are checked before additionalProperties. "~1" in the $ref resolves to the key "a/b". format
    // does not reject values.
    const Case cases[] = {
        {"{\"minLength\":3}", "\"\xC3\xA9\xC3\xA9\"", {": \"\xC3\xA9\xC3\xA9\" is shorter than 3 characters"}},
        {"{\"minLength\":3}", "5", {}},
        {"{\"minLength\":2.0}", "\"a\"", {": \"a\" is shorter than 2.0 characters"}},
        {"{\"minLength\":1e300}", "\"a\"", {": \"a\" is shorter than 1e+300 characters"}},
        {"{\"type\":\"integer\"}", "3.0", {}},
        {"{\"type\":[\"string\",\"null\"]}", "1", {": 1 is not of type \"string\", \"null\""}},
        {"{\"enum\":[1,\"a\"]}", "1.0", {}},
        {"{\"enum\":[1,\"a\"]}", "true", {": true is not one of [1,\"a\"]"}},
        {"{\"minimum\":-5}", "-6", {": -6 is less than the minimum of -5"}},
        {"{\"minimum\":1.5}", "1", {": 1 is less than the minimum of 1.5"}},
        {"{\"minimum\":0}", "18446744073709551615", {}},
        {"{\"items\":false}", "[1]", {"/0: False schema does not allow 1"}},
        {"{\"properties\":{\"a\":{\"type\":\"null\"}},\"additionalProperties\":{\"type\":\"null\"}}",
         "{\"b\":1,\"a\":2}", {"/a: 2 is not of type \"null\"", "/b: 1 is not of type \"null\""}},
        {"{\"$ref\":\"#/$defs/a~1b\",\"$defs\":{\"a/b\":{\"required\":[\"x\"]}}}", "{}",
         {": \"x\" is a required property"}},
        {"{\"format\":\"date-time\"}", "\"not a date\"", {}},
    };
    // Uses validate_value directly, with no commit or manifest leniency.
    for (const auto& c : cases) {
        EXPECT_EQ(schema::validate_value(parse(c.document), parse(c.instance)), c.findings)
            << c.document << " / " << c.instance;
    }
}

// A document that cannot be compiled gives exactly one "schema compilation error" line, and the
// instance is never checked against it.
TEST(SchemaChecker, DocumentsItCannotCompileGiveOneText) {
    struct Case {
        const char* document;
        const char* finding;
    };
    // The last case reaches the a/b cycle through properties/x, but the cycle itself never steps
    // into the instance, so it is still refused.
    const Case cases[] = {
        {"{\"$schema\":\"http://json-schema.org/draft-07/schema#\"}",
         "schema compilation error: unsupported draft \"http://json-schema.org/draft-07/schema#\""},
        {"{\"maxLength\":2}", "schema compilation error: unsupported keyword \"maxLength\""},
        {"{\"$ref\":\"#/definitions/Nope\"}",
         "schema compilation error: unresolvable reference \"#/definitions/Nope\""},
        {"{\"pattern\":\"(a|b)\"}",
         "schema compilation error: \"(a|b)\" is not a supported regular expression: groups are not supported"},
        {"{\"type\":\"text\"}", "schema compilation error: \"type\" must name a JSON type, got \"text\""},
        {"{\"properties\":{\"a\":3}}", "schema compilation error: a schema must be an object or a boolean, got 3"},
        // References that come back without stepping into the instance would check one value forever.
        {"{\"$ref\":\"#\"}",
         "schema compilation error: reference cycle that never descends into the instance through \"#\""},
        {"{\"definitions\":{\"a\":{\"$ref\":\"#/definitions/b\"},\"b\":{\"type\":\"object\",\"$ref\":\"#/definitions/a\"}},"
         "\"properties\":{\"x\":{\"$ref\":\"#/definitions/a\"}}}",
         "schema compilation error: reference cycle that never descends into the instance through "
         "\"#/definitions/a\""},
    };
    for (const auto& c : cases) {
        // The instance "{}" is irrelevant: compilation fails before validation.
        EXPECT_EQ(schema::validate_value(parse(c.document), parse("{}")), Lines{c.finding}) << c.document;
    }
}

// "#" under properties/next steps one level into the instance on each pass, so the recursion ends
// when the instance does.
TEST(SchemaChecker, RecursiveReferencesTerminate) {
    // "next" refers back to the root schema, so each nested "next" object is checked with the same
    // rules as the top level.
    Value doc = parse("{\"properties\":{\"next\":{\"$ref\":\"#\"},\"v\":{\"type\":\"integer\"}}}");
    // Only the innermost "v" is wrong, and its finding carries the full path through both "next"
    // levels.
    EXPECT_EQ(schema::validate_value(doc, parse("{\"v\":1,\"next\":{\"next\":{\"v\":\"x\"}}}")),
              Lines{"/next/next/v: \"x\" is not of type \"integer\""});
}

}  // namespace
