#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/yaml/emitter.hpp"
#include "core/yaml/reader.hpp"

namespace {

using kiv::yaml::Mapping;
using kiv::yaml::Sequence;
using kiv::yaml::Tagged;
using kiv::yaml::Value;

Value map(std::initializer_list<std::pair<Value, Value>> entries) {
    Mapping m;
    for (const auto& [k, v] : entries) m.insert_or_assign(k, v);
    return Value(std::move(m));
}

Value seq(std::initializer_list<Value> items) { return Value(Sequence(items)); }

Value tagged(std::string tag, Value v) { return Value(Tagged{std::move(tag), std::move(v)}); }

std::string emit_ok(const Value& v) {
    auto r = kiv::yaml::emit(v);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : std::string();
}

struct Case {
    const char* what;
    Value value;     // written under the key k
    std::string text;  // the whole document
    bool reads_back = true;
};

TEST(YamlEmitter, ScalarStylesAndLayouts) {
    const std::string k129(129, 'k');
    const std::string k128(128, 'k');
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        // Texts that would read back as something else are single-quoted.
        {"bool word", "true", "k: 'true'\n"},
        {"tilde", "~", "k: '~'\n"},
        {"Null word", "Null", "k: 'Null'\n"},
        {"integer", "12", "k: '12'\n"},
        {"exponent", "1e3", "k: '1e3'\n"},
        {"leading point", ".5", "k: '.5'\n"},
        {"trailing point", "5.", "k: '5.'\n"},
        {"plus sign", "+1", "k: '+1'\n"},
        {"hex", "0x1F", "k: '0x1F'\n"},
        {"negative hex", "-0x10", "k: '-0x10'\n"},
        {"binary", "0b101", "k: '0b101'\n"},
        {"leading zero", "007", "k: '007'\n"},
        {"signed leading zero", "-0123", "k: '-0123'\n"},
        {"minus zero", "-0", "k: '-0'\n"},
        {"dot inf", ".inf", "k: '.inf'\n"},
        {"signed dot inf", "+.inf", "k: '+.inf'\n"},
        {"dot nan", ".NaN", "k: '.NaN'\n"},
        {"integer past 64 bits", "18446744073709551616", "k: '18446744073709551616'\n"},
        {"integer past 128 bits reads as float", "1000000000000000000000000000000000000000000",
         "k: '1000000000000000000000000000000000000000000'\n"},
        {"underflowing decimal", "1e-400", "k: '1e-400'\n"},
        {"lone dash", "-", "k: '-'\n"},
        {"empty", "", "k: ''\n"},
        // Texts that stay texts are plain.
        {"yes", "yes", "k: yes\n"},
        {"no", "no", "k: no\n"},
        {"on", "on", "k: on\n"},
        {"inf", "inf", "k: inf\n"},
        {"nan", "nan", "k: nan\n"},
        {"underscore digits", "1_000", "k: 1_000\n"},
        {"comma", "a, b", "k: a, b\n"},
        {"overflowing decimal", "1e400", "k: 1e400\n"},
        {"bare hex prefix", "0x", "k: 0x\n"},
        {"upper hex prefix", "0X1F", "k: 0X1F\n"},
        {"uri", "kiv://demo/character/mira", "k: kiv://demo/character/mira\n"},
        {"timestamp", "2024-05-01T12:00:00Z", "k: 2024-05-01T12:00:00Z\n"},
        {"colon inside a word", "a:b", "k: a:b\n"},
        {"hash inside a word", "a#b", "k: a#b\n"},
        {"dashes", "--", "k: --\n"},
        {"astral", "\xF0\x9F\x98\x80", "k: \xF0\x9F\x98\x80\n"},
        {"non-ascii", "caf\xC3\xA9", "k: caf\xC3\xA9\n"},
        // Indicators and edge spaces make a text single-quoted.
        {"colon space", "a: b", "k: 'a: b'\n"},
        {"trailing colon", "a:", "k: 'a:'\n"},
        {"leading dash space", "- x", "k: '- x'\n"},
        {"leading hash", "#tag", "k: '#tag'\n"},
        {"space hash", "a #b", "k: 'a #b'\n"},
        {"leading bracket", "[x]", "k: '[x]'\n"},
        {"leading star", "*x", "k: '*x'\n"},
        {"leading question", "? x", "k: '? x'\n"},
        {"document marker", "---x", "k: '---x'\n"},
        {"end marker", "...", "k: '...'\n"},
        {"leading space", " a", "k: ' a'\n"},
        {"trailing space", "a ", "k: 'a '\n"},
        {"apostrophe doubled", "it's: here", "k: 'it''s: here'\n"},
        {"apostrophe plain", "it's", "k: it's\n"},
        {"leading apostrophe", "'a", "k: '''a'\n"},
        // Special characters force double quotes with escapes.
        {"tab", "a\tb", "k: \"a\\tb\"\n"},
        {"carriage return", "a\rb", "k: \"a\\rb\"\n"},
        {"nul", std::string("a\0b", 3), "k: \"a\\0b\"\n"},
        {"escape", "\x1B", "k: \"\\e\"\n"},
        {"delete", "\x7F", "k: \"\\x7F\"\n"},
        {"next line", "a\xC2\x85", "k: \"a\\N\"\n"},
        {"c1 control", "\xC2\x9F", "k: \"\\x9F\"\n"},
        {"byte order mark", "\xEF\xBB\xBFx", "k: \"\\uFEFFx\"\n"},
        {"noncharacter", "\xEF\xBF\xBF", "k: \"\\uFFFF\"\n"},
        {"quote and backslash", "\t\"\\", "k: \"\\t\\\"\\\\\"\n"},
        {"line separator with tab", "a\xE2\x80\xA8\tb", "k: \"a\\L\\tb\"\n"},
        // A line separator that single quotes can hold stays, with the next line indented.
        {"line separator", "a\xE2\x80\xA8" "b", "k: 'a\xE2\x80\xA8  b'\n"},
        // Texts holding LF are literal blocks when they can be.
        {"literal strip", "a\nb", "k: |-\n  a\n  b\n"},
        {"literal clip", "a\nb\n", "k: |\n  a\n  b\n"},
        {"literal keep", "a\n\n", "k: |+\n  a\n\n"},
        {"literal lone break", "\n", "k: |2+\n\n"},
        {"literal leading break", "\na", "k: |2-\n\n  a\n"},
        {"literal leading space", " a\nb", "k: |2-\n   a\n  b\n"},
        {"literal empty line", "a\n\nb", "k: |-\n  a\n\n  b\n"},
        {"space before break", "a \nb", "k: \"a \\nb\"\n"},
        {"trailing space in block", "a\nb ", "k: \"a\\nb \"\n"},
        {"tab in block", "a\n\tb", "k: \"a\\n\\tb\"\n"},
        {"break before space is fine in a block", "a\n b", "k: |-\n  a\n   b\n"},
        // Numbers, booleans and null are plain.
        {"uint", Value(std::uint64_t{18446744073709551615ULL}), "k: 18446744073709551615\n"},
        {"negint", Value(std::int64_t{-5}), "k: -5\n"},
        {"float integral", Value(12.0), "k: 12.0\n"},
        {"float tenth", Value(0.1), "k: 0.1\n"},
        {"float big", Value(1e20), "k: 1e20\n"},
        {"float small", Value(1.5e-7), "k: 1.5e-7\n"},
        {"float 1e16", Value(1e16), "k: 1e16\n"},
        {"float 1e15", Value(1e15), "k: 1000000000000000.0\n"},
        {"float thousandth", Value(0.001), "k: 0.001\n"},
        {"float negative zero", Value(-0.0), "k: -0.0\n"},
        {"float inf", Value(inf), "k: .inf\n"},
        {"float -inf", Value(-inf), "k: -.inf\n"},
        {"float nan", Value(std::nan("")), "k: .nan\n"},
        {"bool", Value(false), "k: false\n"},
        {"null", Value(), "k: null\n"},
        // Tags.
        {"tagged text", tagged("!ref", "x"), "k: !ref x\n"},
        {"tagged quoted text", tagged("!ref", "true"), "k: !ref 'true'\n"},
        {"tagged empty mapping", tagged("!t", Value(Mapping{})), "k: !t {}\n"},
        {"tagged mapping", tagged("!t", map({{"a", 1}})), "k: !t\n  a: 1\n"},
        {"tagged sequence", tagged("!t", seq({"a"})), "k: !t\n- a\n"},
        {"tag with escaped characters", tagged("!a b\xC3\xA9", "x"), "k: !a%20b%C3%A9 x\n"},
        {"verbatim tag", tagged("x", "y"), "k: !<x> y\n", false},
        // Collections.
        {"empty sequence", Value(Sequence{}), "k: []\n"},
        {"empty mapping", Value(Mapping{}), "k: {}\n"},
        {"nested mapping", map({{"a", 1}, {"b", map({{"c", "d"}})}}), "k:\n  a: 1\n  b:\n    c: d\n"},
        {"sequence at key column", seq({"a", "b"}), "k:\n- a\n- b\n"},
        {"sequence of sequences", seq({seq({"a", "b"}), seq({"c"})}), "k:\n- - a\n  - b\n- - c\n"},
        {"mappings in a sequence", seq({map({{"a", 1}, {"b", seq({"x"})}}), Value(Mapping{}), Value(Sequence{})}),
         "k:\n- a: 1\n  b:\n  - x\n- {}\n- []\n"},
        {"literal in a sequence", seq({"a\nb"}), "k:\n- |-\n  a\n  b\n"},
        {"literal in a nested mapping", map({{"note", "one\ntwo"}}), "k:\n  note: |-\n    one\n    two\n"},
        {"keep block before next key", map({{"a", "x\n\n"}, {"b", 1}}), "k:\n  a: |+\n    x\n\n  b: 1\n"},
        // Keys.
        {"key of 128 bytes", map({{k128, 1}}), "k:\n  " + k128 + ": 1\n"},
        {"key of 129 bytes", map({{k129, 1}}), "k:\n  ? " + k129 + "\n  : 1\n"},
        {"long key with mapping value", map({{k129, map({{"a", 1}, {"b", 2}})}}),
         "k:\n  ? " + k129 + "\n  : a: 1\n    b: 2\n"},
        {"long key with sequence value", map({{k129, seq({1, 2})}}), "k:\n  ? " + k129 + "\n  : - 1\n    - 2\n"},
        {"multi-line key", map({{"a\nb", 1}}), "k:\n  ? |-\n    a\n    b\n  : 1\n"},
        {"line separator key", map({{"a\xE2\x80\xA8" "b", 1}}), "k:\n  ? 'a\xE2\x80\xA8    b'\n  : 1\n"},
        {"sequence key", map({{seq({1, 2}), "x"}}), "k:\n  ? - 1\n    - 2\n  : x\n"},
        {"mapping key", map({{map({{"a", 1}}), "x"}}), "k:\n  ? a: 1\n  : x\n"},
        {"empty collection keys", map({{Value(Sequence{}), 1}, {Value(Mapping{}), 2}}), "k:\n  []: 1\n  {}: 2\n"},
        {"scalar keys", map({{Value(), 1}, {true, 2}, {3, 4}, {2.5, 5}, {"", 6}, {"true", 7}}),
         "k:\n  null: 1\n  true: 2\n  3: 4\n  2.5: 5\n  '': 6\n  'true': 7\n"},
        {"quoted keys", map({{"a: b", 1}, {"\t", 2}}), "k:\n  'a: b': 1\n  \"\\t\": 2\n"},
        {"empty text after another", seq({"abc", ""}), "k:\n- abc\n- ''\n"},
        {"key in a sequence item", seq({map({{k129, 1}})}), "k:\n- ? " + k129 + "\n  : 1\n"},
    };
    for (const Case& c : cases) {
        Mapping root;
        root.insert_or_assign(Value("k"), c.value);
        const Value doc(std::move(root));
        EXPECT_EQ(emit_ok(doc), c.text) << c.what;
        // The text reads back as the same value.
        if (!c.reads_back) continue;
        auto back = kiv::yaml::read_value(c.text);
        ASSERT_TRUE(back.has_value()) << c.what << ": " << back.error().message();
        EXPECT_TRUE(*back == doc) << c.what;
    }
}

TEST(YamlEmitter, RefusesInvalidUtf8AndEmptyTags) {
    EXPECT_FALSE(kiv::yaml::emit(map({{"k", "\xC3"}})).has_value());
    EXPECT_FALSE(kiv::yaml::emit(map({{"k", "\xED\xA0\x80"}})).has_value());  // a surrogate
    auto r = kiv::yaml::emit(map({{"k", tagged("", "x")}}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "tag value must not be empty");
}

}  // namespace
