/*
 * Tests for the YAML value type, the YAML reader and manifest reading. Value tests cover ordered
 * mappings that compare as sets, kinds kept apart, and deep copies. Reader tests cover scalar
 * resolution, alias copying, and error messages that carry a key path and a line/column. They also
 * cover the recursion and repetition limits and the `value_from_text` fallback. Manifest tests
 * decode whole documents and check defaults, absent records and field faults. The two helpers turn
 * each result into one string, so a table of text/message pairs can be checked with a single
 * comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/model/manifest_yaml_read.hpp"
#include "core/yaml/reader.hpp"

namespace {

using kiv::yaml::Kind;
using kiv::yaml::Mapping;
using kiv::yaml::Sequence;
using kiv::yaml::Tagged;
using kiv::yaml::Value;

// Yields "<no error>" on success instead of touching `error()`, so a case that reads cleanly fails
// with a readable mismatch rather than an invalid access.
std::string read_error(std::string_view text) {
    auto r = kiv::yaml::read_value(text);
    return r ? std::string("<no error>") : r.error().message();
}

// Same as read_error but for the full manifest decoder, so messages include field paths such as
// "principals.owners[1]".
std::string manifest_error(std::string_view text) {
    auto r = kiv::model::manifest_from_yaml_text(text);
    return r ? std::string("<no error>") : r.error().message();
}

const std::string kHead = "id: kiv://r/character/x\nname: X\nentity_type: character\n";  // three lines

// ---- the value type ----

TEST(YamlValue, MappingKeepsOrderFindsByKeyAndComparesAsASet) {
    // Keys are inserted 20 down to 1, so insertion order differs from any sorted order of the
    // texts.
    Mapping m;
    // `insert_new` must report true for each fresh key; the assertion stops the test if a key was
    // rejected.
    for (int i = 20; i > 0; --i) ASSERT_TRUE(m.insert_new(Value(std::to_string(i)), Value(i)));
    EXPECT_FALSE(m.insert_new(Value("7"), Value(0)));  // present: unchanged
    // "20" already exists, so this overwrites its value; size stays 20 below.
    m.insert_or_assign(Value("20"), Value("replaced"));
    ASSERT_EQ(m.size(), 20u);
    // "20" was inserted first, so `begin()` still yields it after the overwrite.
    EXPECT_EQ(m.begin()->key, Value("20"));  // replaced in place, not moved to the end
    EXPECT_EQ(m.begin()->value, Value("replaced"));
    for (int i = 1; i < 20; ++i) {
        // `find` takes a plain string as well as a Value; both forms are checked for the same key.
        ASSERT_NE(m.find(std::to_string(i)), nullptr) << i;
        EXPECT_EQ(*m.find(Value(std::to_string(i))), Value(i));
    }
    EXPECT_EQ(m.find(Value(7)), nullptr);  // the integer 7 is not the text "7"

    // Same entries added in reverse, so equality and hashing must ignore order for the two to
    // match.
    Mapping reversed;
    // Iterates backwards, decrementing before each dereference because `end()` itself cannot be
    // read; this needs a bidirectional iterator.
    for (auto it = m.end(); it != m.begin();) {
        --it;
        reversed.insert_new(it->key, it->value);
    }
    EXPECT_EQ(m, reversed);
    EXPECT_EQ(kiv::yaml::hash_value(Value(m)), kiv::yaml::hash_value(Value(reversed)));
    // Same key set but one value changed, which shows equality compares values and not just keys.
    reversed.insert_or_assign(Value("1"), Value(2));
    EXPECT_NE(m, reversed);
}

// Values of different kinds never compare equal, even with the same numeric or textual content.
TEST(YamlValue, KindsStayApartAndCopiesAreDeep) {
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value("1"));
    // Unlike IEEE comparison, a NaN Value equals another NaN Value, so NaN keys can be found and
    // compared.
    EXPECT_EQ(Value(std::nan("")), Value(std::nan("")));
    // Positive and negative zero are equal and hash alike, keeping hashing consistent with
    // equality.
    EXPECT_EQ(Value(0.0), Value(-0.0));
    EXPECT_EQ(kiv::yaml::hash_value(Value(0.0)), kiv::yaml::hash_value(Value(-0.0)));
    // A zero built from a signed 64-bit integer reports Kind::UInt, so for zero the kind follows
    // the value rather than the C++ type.
    EXPECT_EQ(Value(std::int64_t{0}).kind(), Kind::UInt);

    // Tagged node wrapping a two-item sequence; the copy is then grown to three items.
    Value tagged(Tagged{"!ref", Value(Sequence{Value(1), Value("x")})});
    Value copy = tagged;
    copy.as_tagged().value.as_sequence().push_back(Value(2));
    // The original still has two items, proving the copy did not share the nested sequence.
    EXPECT_EQ(tagged.as_tagged().value.as_sequence().size(), 2u);
    EXPECT_NE(copy, tagged);
    // Assigns a Value from a part of itself; this must read the tagged payload before the old
    // contents are replaced.
    Value self = tagged;
    self = self.as_tagged().value;  // assigning from a part of itself
    EXPECT_EQ(self, Value(Sequence{Value(1), Value("x")}));
}

// ---- plain scalars and tags ----

struct ScalarCase {
    // YAML text read as one whole document.
    const char* text;
    // The Value the text must resolve to.
    Value expected;
};

// Null and booleans resolve only in all-lower, Capitalized or ALL-CAPS spellings, and "yes" stays
// text. The 0x/0o/0b prefixes are lowercase only. Leading zeros or underscores keep an integer as
// text, yet "07.5" is a float. Overflowing 1e400 stays text while underflowing 1e-400 becomes 0.0,
// and 2^128 becomes a float. Quoting or an explicit !! tag overrides plain resolution; a local tag
// such as !ref wraps the resolved value in Tagged.
TEST(YamlReader, ResolvesScalars) {
    // HUGE_VAL is double positive infinity, used for the .inf cases.
    const double inf = HUGE_VAL;
    const ScalarCase cases[] = {
        {"", Value()},
        {"~", Value()},
        {"null", Value()},
        {"Null", Value()},
        {"NULL", Value()},
        {"nULL", Value("nULL")},
        {"true", Value(true)},
        {"True", Value(true)},
        {"FALSE", Value(false)},
        {"yes", Value("yes")},
        {"42", Value(42)},
        {"+42", Value(42)},
        {"-42", Value(-42)},
        {"-0", Value(0)},
        {"0", Value(0)},
        {"0x1F", Value(31)},
        {"0x1f", Value(31)},
        {"0o17", Value(15)},
        {"0b101", Value(5)},
        {"-0x10", Value(-16)},
        {"+0b11", Value(3)},
        {"0X10", Value("0X10")},
        {"0x", Value("0x")},
        {"0x-1", Value("0x-1")},
        {"+-5", Value("+-5")},
        {"1_000", Value("1_000")},
        {"007", Value("007")},
        {"-007", Value("-007")},
        {"07.5", Value(7.5)},
        {"18446744073709551615", Value(std::uint64_t{18446744073709551615ULL})},
        {"-9223372036854775808", Value(std::int64_t{INT64_MIN})},
        {"-0x8000000000000000", Value(std::int64_t{INT64_MIN})},
        {"340282366920938463463374607431768211456", Value(340282366920938463463374607431768211456.0)},
        {"1.5", Value(1.5)},
        {".5", Value(0.5)},
        {"5.", Value(5.0)},
        {"1e3", Value(1000.0)},
        {"-1.5E-3", Value(-0.0015)},
        {"1e400", Value("1e400")},
        {"1e-400", Value(0.0)},
        {".inf", Value(inf)},
        {"+.Inf", Value(inf)},
        {"-.INF", Value(-inf)},
        {"+-.inf", Value("+-.inf")},
        {".NaN", Value(std::nan(""))},
        {"nan", Value("nan")},
        {"inf", Value("inf")},
        {"12:30", Value("12:30")},
        {"'42'", Value("42")},
        {"\"true\"", Value("true")},
        {"|\n  x\n", Value("x\n")},
        {"!!str 5", Value("5")},
        {"!!float 5", Value(5.0)},
        {"!!int '0x10'", Value(16)},
        {"!!bool \"True\"", Value(true)},
        {"!!null ''", Value()},
        {"!ref x", Value(Tagged{"!ref", Value("x")})},
        {"!ref 5", Value(Tagged{"!ref", Value(5)})},
        {"!ref '5'", Value(Tagged{"!ref", Value("5")})},
        {"!pair [1, a]", Value(Tagged{"!pair", Value(Sequence{Value(1), Value("a")})})},
    };
    // Each case is a separate document; ASSERT stops on a read failure because dereferencing a
    // failed result would be invalid.
    for (const auto& c : cases) {
        auto r = kiv::yaml::read_value(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message();
        EXPECT_EQ(*r, c.expected) << c.text;
    }
}

// Keys are collected in iteration order: "bac" is the document order, not a sorted one. The alias
// *x yields a copy equal to the anchored mapping, and the copy keeps its inner order k, j.
TEST(YamlReader, KeepsCollectionOrderAndCopiesAliases) {
    auto r = kiv::yaml::read_value("b: [1, two]\na: &x {k: v, j: w}\nc: *x\n");
    ASSERT_TRUE(r) << r.error().message();
    const Mapping& m = r->as_mapping();
    std::string keys;
    for (const auto& e : m) keys += e.key.as_string();
    EXPECT_EQ(keys, "bac");
    EXPECT_EQ(*m.find("b"), Value(Sequence{Value(1), Value("two")}));
    EXPECT_EQ(*m.find("c"), *m.find("a"));
    std::string inner;
    for (const auto& e : m.find("c")->as_mapping()) inner += e.key.as_string();
    EXPECT_EQ(inner, "kj");
}

TEST(YamlReader, EmptyTextsReadAsNull) {
    // The view of no text at all holds no pointer; it reads as the empty text.
    for (const std::string_view text : {std::string_view{}, std::string_view(""), std::string_view("   \n"),
                                        std::string_view("# only a comment\n"), std::string_view("---\n"),
                                        std::string_view("--- # c\n...\n")}) {
        // Whitespace, comments, a bare start marker, and a start plus end marker all hold no node
        // and must give null.
        auto r = kiv::yaml::read_value(text);
        ASSERT_TRUE(r) << text << ": " << r.error().message();
        EXPECT_TRUE(r->is_null()) << text;
    }
}

// ---- faults ----

struct ErrorCase {
    const char* text;
    const char* message;
};

// 128 nested sequences read; 129 fail at column 129, the bracket that first passes the limit.
TEST(YamlReader, ValueFaultMessages) {
    const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
    ASSERT_TRUE(kiv::yaml::read_value(deep_ok));
    const std::string too_deep = std::string(129, '[') + std::string(129, ']');
    EXPECT_EQ(read_error(too_deep), "recursion limit exceeded at line 1 column 129");

    // A path prefix such as "a: " or "[1][1]: " names where the fault sits. Duplicates are found
    // by resolved value: 1 and 0x1, 1.5 and 1.50, true and True, ~ and null all clash. Keys that
    // are collections or tagged get a generic message. A self-referencing anchor trips the
    // recursion limit, while an alias used before its anchor is unknown. A duplicate read before a
    // later syntax error is reported first. Integers above u64 range but within u128 fail rather
    // than becoming floats.
    const ErrorCase cases[] = {
        {"a\n---\nb\n", "deserializing from YAML containing more than one document is not supported"},
        {"a: 1\n---\n", "deserializing from YAML containing more than one document is not supported"},
        {"x: *a\n", "unknown anchor at line 1 column 4"},
        {"*a", "unknown anchor"},
        {"- *a\n- &a 1\n", "unknown anchor at line 1 column 3"},
        {"&a [*a]", "recursion limit exceeded"},
        {"a: b: c", "mapping values are not allowed in this context at line 1 column 5"},
        {"key: [1, 2", "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 column 6"},
        {"a: 'x", "found unexpected end of stream at line 1 column 6, while scanning a quoted scalar at line 1 column 4"},
        {"a: {x: 1, x: 2}", "a: duplicate entry with key \"x\" at line 1 column 4"},
        {"a: {x: 1, x: 2}\nb: [", "a: duplicate entry with key \"x\" at line 1 column 4"},  // met before the cut
        {"a: 1\n]", "did not find expected key at line 2 column 1, while parsing a block mapping"},
        {"{\"a\\tb\": 1, \"a\\tb\": 2}", "duplicate entry with key \"a\\tb\""},
        {"{1: a, 0x1: b}", "duplicate entry with key 1"},
        {"{-3: a, -3: b}", "duplicate entry with key -3"},
        {"{1.5: a, 1.50: b}", "duplicate entry with key 1.5"},
        {"{1e30: a, 1e30: b}", "duplicate entry with key 1e30"},
        {"{.inf: a, .Inf: b}", "duplicate entry with key .inf"},
        {"{true: a, True: b}", "duplicate entry with key `true`"},
        {"{~: a, null: b}", "duplicate entry with null key"},
        {"{[1]: a, [1]: b}", "duplicate entry in YAML map"},
        {"{!t x: a, !t x: b}", "duplicate entry in YAML map"},
        {"- {}\n- [1, {k: 1, k: 2}]\n", "[1][1]: duplicate entry with key \"k\" at line 2 column 7"},
        {"18446744073709551616", "invalid type: integer `18446744073709551616` as u128, expected any YAML value"},
        {"n: 0xFFFFFFFFFFFFFFFFFF",
         "n: invalid type: integer `4722366482869645213695` as u128, expected any YAML value at line 1 column 4"},
        {"n: -9223372036854775809",
         "n: invalid type: integer `-9223372036854775809` as i128, expected any YAML value at line 1 column 4"},
        {"!!int x", "invalid value: string \"x\", expected an integer"},
        {"a: !!bool yes", "a: invalid value: string \"yes\", expected a boolean at line 1 column 4"},
        {"a: !!float abc", "a: invalid value: string \"abc\", expected a float at line 1 column 4"},
        {"a: !!null 0", "a: invalid value: string \"0\", expected null at line 1 column 4"},
    };
    // One EXPECT per case, so every mismatching message is listed, not just the first.
    for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

// Level 'a' holds nine words, and each level 'b' to 'i' holds nine aliases of the previous one.
// That is nine levels, so full expansion would give 9^9 = 387,420,489 words.
TEST(YamlReader, NestedAliasesFailFastOnRepetition) {
    // Nine levels of nine aliases would expand to hundreds of millions of nodes.
    std::string text = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (char c = 'b'; c <= 'i'; ++c) {
        std::string prev(1, static_cast<char>(c - 1));
        // `c` is a char, so `+ c` appends the letter itself as the anchor name.
        text += std::string(1, c) + ": &" + c + " [";
        // The first alias gets no leading comma; `prev` names the level below.
        for (int i = 0; i < 9; ++i) text += (i ? ", *" : "*") + prev;
        text += "]\n";
    }
    EXPECT_EQ(read_error(text), "repetition limit exceeded");
    // The same text nested under `properties` must hit the same limit through the manifest
    // decoder. The lambda replaces each newline with a newline plus two spaces so every later line
    // sits inside the `properties` block.
    EXPECT_EQ(manifest_error(kHead + "properties:\n  " + [&] {
                  std::string indented;
                  for (char ch : text) indented += ch == '\n' ? std::string("\n  ") : std::string(1, ch);
                  return indented;
              }()),
              "repetition limit exceeded");

    // Many aliases of one large node: each copies the whole node, so the copies are what is counted.
    std::string wide = "a: &a [";
    for (int i = 0; i < 2000; ++i) wide += i ? ",x" : "x";
    wide += "]\nb: [";
    for (int i = 0; i < 20000; ++i) wide += i ? ",*a" : "*a";
    wide += "]\n";
    EXPECT_EQ(read_error(wide), "repetition limit exceeded");

    // A few aliases within the limit are plain copies.
    auto ok = kiv::yaml::read_value("a: &a [1, 2]\nb: [*a, *a, *a]\n");
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->as_mapping().find("b")->as_sequence().size(), 3u);
}

// When reading fails for any reason (syntax, several documents, duplicate keys), `value_from_text`
// returns the whole text as a string. Empty text gives null, and readable text gives the parsed
// value.
TEST(YamlReader, UnreadableValueTextBecomesText) {
    EXPECT_EQ(kiv::yaml::value_from_text("a: b: c"), Value("a: b: c"));
    EXPECT_EQ(kiv::yaml::value_from_text("a\n---\nb"), Value("a\n---\nb"));
    EXPECT_EQ(kiv::yaml::value_from_text("{k: 1, k: 2}"), Value("{k: 1, k: 2}"));
    EXPECT_EQ(kiv::yaml::value_from_text(""), Value());
    EXPECT_EQ(kiv::yaml::value_from_text("[1, 2]"), Value(Sequence{Value(1), Value(2)}));
}

TEST(YamlReader, ValueTextOfOneWordReadsAsTheParserReadsIt) {
    // Words skip the parser: they must read as it reads them, words that mean something else included, and
    // texts that look like words but are not one plain scalar.
    for (const char* word :
         {"calm", "x1", "a_b", "e5", "E5", "true", "True", "TRUE", "tRUE", "false", "null", "Null", "NULL", "nulL",
          "yes", "no", "on", "off", "y", "n", "inf", "Inf", "nan", "NaN", "x0", "b0", "o7", "abc_def_123", "1", "0",
          "42", "007", "-0", "+0", "-5", "+5", "1.5", ".5", "5.", "-.5", "+.5", "1e3", "1E+3", "1e-3", "1.5e+300",
          "1e400", "-1e400", "0x1F", "0x", "0o17", "0b101", "-0x10", "+0x10", "1_000", "1-2", "1.2.3", "1+", "-",
          "+", ".", "..", "...", "---", "--", "-a", ".a", ".inf", "-.inf", ".nan", "_", "_1", "18446744073709551615",
          "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
          "340282366920938463463374607431768211455", "340282366920938463463374607431768211456",
          "-170141183460469231731687303715884105729", "9999999999999999999999999999999999999999", "2024-05-01",
          "12:30", "1,2", "a b", "#1", "1 #c"}) {
        // The expected value comes from read_value itself, so the test checks agreement with the
        // parser rather than fixed values.
        auto parsed = kiv::yaml::read_value(word);
        // When read_value fails (2^64, for instance, is rejected as u128), the expected value is
        // the word as text, matching the fallback.
        const kiv::yaml::Value expected = parsed ? *parsed : Value(std::string(word));
        EXPECT_EQ(kiv::yaml::value_from_text(word), expected) << word;
    }
}

// ---- manifests ----

TEST(YamlManifest, ReadsFieldsAsWritten) {
    // Scalars fill string fields as written: 42 gives "42" and null gives "null". The hex version
    // 0x10 gives 16. `unknown` and the differently cased `ID` are ignored. Empty `publishers` and
    // missing `maintainers` both end as empty lists.
    const std::string text =
        "# a character\n"
        "id: kiv://r/character/x\n"
        "name: 42\n"
        "entity_type: null\n"
        "version: 0x10\n"
        "unknown: {deep: [1, 2]}\n"
        "ID: ignored\n"
        "principals:\n"
        "  owners: [alice, 7, ~]\n"
        "  publishers:\n"
        "properties:\n"
        "  b: 1\n"
        "  a: !ref x\n"
        "  b: 2\n"
        "  3: [true, 1.5]\n"
        "representations:\n"
        "  main: {hash: 'blake3:ab', format: png, uri: ~, tier: hot}\n"
        "references: {}\n"
        "provenance:\n"
        "  seed: 7\n"
        "  parameters: {steps: 30, cfg: 1.5}\n"
        "  created_at: 2024-05-01T12:00:00.5+02:00\n"
        "metadata:\n"
        "  kiv: {default_branch: main}\n";
    auto r = kiv::model::manifest_from_yaml_text(text);
    ASSERT_TRUE(r) << r.error().message();
    const auto& m = *r;
    EXPECT_EQ(m.id, "kiv://r/character/x");
    EXPECT_EQ(m.name, "42");
    EXPECT_EQ(m.entity_type, "null");
    // 0x10 resolves to the integer 16 before it is stored in the u64 field.
    EXPECT_EQ(m.version, 16u);
    ASSERT_TRUE(m.principals);
    // List items that are scalars become their text, so 7 and ~ give "7" and "~" rather than being
    // rejected.
    EXPECT_EQ(m.principals->owners, (std::vector<std::string>{"alice", "7", "~"}));
    EXPECT_TRUE(m.principals->maintainers.empty());
    EXPECT_TRUE(m.principals->publishers.empty());
    EXPECT_EQ(m.properties.size(), 3u);
    EXPECT_EQ(m.properties.at("b"), Value(2));  // the later entry wins at the top of a map field
    EXPECT_EQ(m.properties.at("a"), Value(Tagged{"!ref", Value("x")}));
    EXPECT_EQ(m.properties.at("3"), Value(Sequence{Value(true), Value(1.5)}));
    const auto& rep = m.representations.at("main");
    EXPECT_EQ(rep.hash, "blake3:ab");
    EXPECT_EQ(rep.format, "png");
    // `uri: ~` leaves the optional string empty rather than holding "~".
    EXPECT_FALSE(rep.uri);
    EXPECT_EQ(rep.tier, "hot");
    EXPECT_TRUE(m.references.empty());
    ASSERT_TRUE(m.provenance);
    EXPECT_EQ(m.provenance->seed, "7");
    EXPECT_FALSE(m.provenance->model);
    // Parameter values are stored as text, and the std::map orders the keys, so "cfg" precedes
    // "steps" whatever the document order.
    EXPECT_EQ(m.provenance->parameters, (std::map<std::string, std::string>{{"cfg", "1.5"}, {"steps", "30"}}));
    ASSERT_TRUE(m.provenance->created_at);
    // 12:00:00.5 at +02:00 is 10:00:00.5 UTC, printed with millisecond precision and a Z suffix.
    EXPECT_EQ(kiv::model::format_rfc3339_z(*m.provenance->created_at), "2024-05-01T10:00:00.500Z");
    // Metadata entries keep their YAML Value unchanged, here a one-entry mapping.
    EXPECT_EQ(m.metadata.at("kiv"), Value(Mapping([] {
                  Mapping k;
                  k.insert_new(Value("default_branch"), Value("main"));
                  return k;
              }())));
}

// A missing or null-valued `principals` or `provenance` leaves the optional empty. An empty
// mapping, or a tag with no content, gives a default-built record. `version` defaults to 0 when
// absent.
TEST(YamlManifest, OptionalRecordsAndDefaults) {
    struct Case {
        std::string extra;
        bool principals;
        bool provenance;
    };
    // Null spelled ~, null, NULL or Null all count as absent; "!x" with nothing after it still
    // creates principals.
    const Case cases[] = {
        {"", false, false},
        {"principals:\nprovenance:\n", false, false},
        {"principals: ~\nprovenance: null\n", false, false},
        {"principals: NULL\nprovenance: Null\n", false, false},
        {"principals: {}\nprovenance: {}\n", true, true},
        {"principals: !x\n", true, false},
    };
    for (const auto& c : cases) {
        auto r = kiv::model::manifest_from_yaml_text(kHead + c.extra);
        ASSERT_TRUE(r) << c.extra << ": " << r.error().message();
        EXPECT_EQ(r->principals.has_value(), c.principals) << c.extra;
        EXPECT_EQ(r->provenance.has_value(), c.provenance) << c.extra;
        EXPECT_EQ(r->version, 0u);
        if (c.principals) {
            EXPECT_EQ(*r->principals, kiv::model::Principal{});
        }
        if (c.provenance) {
            EXPECT_EQ(*r->provenance, kiv::model::Provenance{});
        }
    }
    // Empty plain values read as empty lists and maps.
    auto r = kiv::model::manifest_from_yaml_text(kHead + "principals:\n  owners:\nproperties:\nmetadata:\n");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->principals && r->principals->owners.empty());
    EXPECT_TRUE(r->properties.empty());
}

// Empty text or a bare "---" report the missing `id`, but "~" is a unit value and fails as a wrong
// type. Fields are reported missing in order, so with `id` and `name` given the complaint is
// `entity_type`. A field repeated at the top is an error.
TEST(YamlManifest, FaultMessages) {
    // Each of the two documents is valid alone, so the only fault is that there are two.
    const std::string two_docs = kHead + "---\n" + kHead;
    const ErrorCase cases[] = {
        {"", "missing field `id`"},
        {"# only a comment\n", "missing field `id`"},
        {"---\n", "missing field `id`"},
        {"---", "missing field `id`"},
        {"ID: a\nName: b\n", "missing field `id`"},
        {"id: a\nname: b\n", "missing field `entity_type`"},
        {"# c\nname: b\n", "missing field `id` at line 2 column 1"},
        {"id: a\nid: b\n", "duplicate field `id`"},
        {"42", "invalid type: integer `42`, expected struct Manifest"},
        {"- a", "invalid type: sequence, expected struct Manifest"},
        {"hello", "invalid type: string \"hello\", expected struct Manifest"},
        {"~", "invalid type: unit value, expected struct Manifest"},
        {"{id: a", "did not find expected ',' or '}' at line 2 column 1, while parsing a flow mapping"},
        // What was read before a syntax error or an unknown anchor is checked first, in text order.
        {"[a, b", "invalid type: sequence, expected struct Manifest"},
        {"id: a\nid: b\nx: [", "duplicate field `id`"},
        {"id: a\nname: [1, 2", "name: invalid type: sequence, expected a string at line 2 column 7"},
        {"id: a\nname: b\nentity_type: c\nx: [", "did not find expected node content at line 5 column 1, while parsing a flow node"},
        {"id: a\nname: *b\n", "unknown anchor at line 2 column 7"},
        {"x: &a 1\nid: *a\nid: *b\n", "duplicate field `id`"},
        {"properties: {x: [1, {k: 1, k: ", "properties.x[1]: duplicate entry with key \"k\" at line 1 column 21"},
        {"properties: {k: 1, k: ", "did not find expected node content at line 2 column 1, while parsing a flow node"},
        {"name: x: y", "mapping values are not allowed in this context at line 1 column 8"},
        {"? [a]\n: b\n", "invalid type: sequence, expected field identifier at line 1 column 3"},
        {"id: [1]\n", "id: invalid type: sequence, expected a string at line 1 column 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(manifest_error(c.text), c.message) << c.text;
    EXPECT_EQ(manifest_error(two_docs), "deserializing from YAML containing more than one document is not supported");
    // A fault inside the first document is reported before the second document is.
    EXPECT_EQ(manifest_error("id: a\n---\n" + kHead), "missing field `name`");
}

// Positions point at the start of the offending value: in "principals: 'null'", column 13 is the
// opening quote. For an empty `version:` the column is 9, just past the colon.
TEST(YamlManifest, FieldFaultsCarryPathAndPlace) {
    // kHead takes lines 1 to 3, so every extra text starts on line 4.
    const ErrorCase cases[] = {
        {"principals: 'null'\n", "principals: invalid type: string \"null\", expected struct Principal at line 4 column 13"},
        {"principals: [a]\n", "principals: invalid type: sequence, expected struct Principal at line 4 column 13"},
        {"principals:\n  owners: [a, [b]]\n",
         "principals.owners[1]: invalid type: sequence, expected a string at line 5 column 15"},
        {"principals:\n  owners: x\n", "principals.owners: invalid type: string \"x\", expected a sequence at line 5 column 11"},
        {"principals:\n  owners: []\n  owners: []\n", "principals: duplicate field `owners` at line 5 column 3"},
        {"version: -1\n", "version: invalid value: integer `-1`, expected u64 at line 4 column 10"},
        {"version: '3'\n", "version: invalid type: string \"3\", expected u64 at line 4 column 10"},
        {"version: 1.5\n", "version: invalid type: floating point `1.5`, expected u64 at line 4 column 10"},
        {"version: 1e20\n", "version: invalid type: floating point `100000000000000000000.0`, expected u64 at line 4 column 10"},
        {"version: true\n", "version: invalid type: boolean `true`, expected u64 at line 4 column 10"},
        {"version:\n", "version: invalid type: unit value, expected u64 at line 4 column 9"},
        {"version: 18446744073709551616\n", "version: invalid value: u128, expected u64 at line 4 column 10"},
        {"properties:\n  - a\n", "properties: invalid type: sequence, expected a map at line 5 column 3"},
        {"properties: x\n", "properties: invalid type: string \"x\", expected a map at line 4 column 13"},
        {"properties:\n  a: {x: 1, x: 2}\n", "properties.a: duplicate entry with key \"x\" at line 5 column 6"},
        {"properties:\n  a:\n    - {b: [1, 18446744073709551616]}\n",
         "properties.a[0].b[1]: invalid type: integer `18446744073709551616` as u128, expected any YAML value at line 6 "
         "column 15"},
        {"properties:\n  [k]: v\n", "properties: invalid type: sequence, expected a string at line 5 column 3"},
        {"metadata:\n  k: !!int x\n", "metadata.k: invalid value: string \"x\", expected an integer at line 5 column 6"},
        {"references:\n  r: *nope\n", "unknown anchor at line 5 column 6"},
        {"representations:\n  main: {format: png}\n", "representations.main: missing field `hash` at line 5 column 9"},
        {"representations:\n  main: {hash: h}\n", "representations.main: missing field `format` at line 5 column 9"},
        {"representations:\n  main: 5\n",
         "representations.main: invalid type: integer `5`, expected struct Representation at line 5 column 9"},
        {"representations:\n  main: {hash: h, format: f, tier: [a]}\n",
         "representations.main.tier: invalid type: sequence, expected a string at line 5 column 36"},
        {"provenance: x\n", "provenance: invalid type: string \"x\", expected struct Provenance at line 4 column 13"},
        {"provenance:\n  parameters: {a: [1]}\n",
         "provenance.parameters.a: invalid type: sequence, expected a string at line 5 column 19"},
        {"provenance:\n  created_at: 2024-05-01\n", "provenance.created_at: premature end of input at line 5 column 15"},
        {"provenance:\n  created_at: {}\n",
         "provenance.created_at: invalid type: map, expected an RFC 3339 formatted date and time string at line 5 column 15"},
        {"provenance:\n  seed: 1\n  seed: 2\n", "provenance: duplicate field `seed` at line 5 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(manifest_error(kHead + c.text), c.message) << c.text;
}

// The limit is 128 levels counted from the document's top mapping: manifest 1, `properties` 2,
// then bracket k of `p` is level 2+k.
TEST(YamlManifest, DepthCountsFromTheDocumentTop) {
    // The manifest mapping and `properties` take two levels, leaving 126 for a property value.
    auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
    EXPECT_EQ(manifest_error(kHead + "properties:\n  p: " + nested(126) + "\n"), "<no error>");
    // "  p: " takes five columns, so bracket k sits at column 5+k. The 127th bracket, level 129,
    // is at column 132.
    EXPECT_EQ(manifest_error(kHead + "properties:\n  p: " + nested(127) + "\n"),
              "recursion limit exceeded at line 5 column 132");
    // Through an alias the nesting adds up as well.
    std::string text = kHead + "unknown: &n " + nested(100) + "\nproperties:\n  p: " + std::string(30, '[') + "*n" +
                       std::string(30, ']') + "\n";
    EXPECT_EQ(manifest_error(text), "recursion limit exceeded at line 4 column 109");
}

}  // namespace
