/*
 * Checks the YAML emitter in two ways. First, a table of hand-written values, each with the exact
 * document expected for it. Second, generated documents compared byte for byte with libyaml's
 * emitter. The small builders map, seq and tagged make values, and emit_ok returns the text while
 * recording any failure. Each expected text must also read back through kiv::yaml::read_value to a
 * value equal to the input, unless a case opts out. For the comparison, feed turns a value into
 * libyaml events that request the style the emitter is expected to choose, and libyaml_text drives
 * a whole stream around it.
 */
#include <gtest/gtest.h>
#include <yaml.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/text/plain_scalar.hpp"
#include "core/yaml/emitter.hpp"
#include "core/yaml/reader.hpp"

namespace {

using kiv::yaml::Mapping;
using kiv::yaml::Sequence;
using kiv::yaml::Tagged;
using kiv::yaml::Value;

// insert_or_assign means a repeated key keeps the last value given.
Value map(std::initializer_list<std::pair<Value, Value>> entries) {
    Mapping m;
    for (const auto& [k, v] : entries) m.insert_or_assign(k, v);
    return Value(std::move(m));
}

Value seq(std::initializer_list<Value> items) { return Value(Sequence(items)); }

Value tagged(std::string tag, Value v) { return Value(Tagged{std::move(tag), std::move(v)}); }

// Returns an empty string on failure, so the caller's comparison fails too, after the emitter's
// error has been reported here.
std::string emit_ok(const Value& v) {
    auto r = kiv::yaml::emit(v);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : std::string();
}

struct Case {
    const char* what;
    Value value;     // written under the key k
    std::string text;  // the whole document
    // False where reading the text back would not give an equal value; only the verbatim-tag case
    // sets it.
    bool reads_back = true;
};

// Texts the reader would take as null, a bool, a number or another text are single-quoted.
// Indicators and edge spaces also force single quotes, and control characters force double quotes.
// Texts with LF become literal blocks, with a chomping indicator ("-" strip, none clip, "+" keep).
// A "2" indent indicator is added when the first line starts with a space or a break.
TEST(YamlEmitter, ScalarStylesAndLayouts) {
    // One byte past the longest key written as a simple "key: value". Longer keys become explicit
    // "? " entries, and so do keys that are not single-line.
    const std::string k129(129, 'k');
    const std::string k128(128, 'k');
    const double inf = std::numeric_limits<double>::infinity();
    // Floats change form between 1e15, written out in full with ".0", and 1e16, written as an
    // exponent. A sequence under a key starts at the key's column, not indented under it.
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
    // Each value sits under key k in a one-entry root, so every expected text starts with "k:".
    for (const Case& c : cases) {
        Mapping root;
        root.insert_or_assign(Value("k"), c.value);
        const Value doc(std::move(root));
        EXPECT_EQ(emit_ok(doc), c.text) << c.what;
        // The text reads back as the same value.
        if (!c.reads_back) continue;
        auto back = kiv::yaml::read_value(c.text);
        ASSERT_TRUE(back.has_value()) << c.what << ": " << back.error().message();
        // Equality is checked on the whole document, so the reader must give back the same kind as
        // well as the same text: 'true' must come back as a string.
        EXPECT_TRUE(*back == doc) << c.what;
    }
}

// Bytes that are not valid UTF-8, including an encoded surrogate, make emit fail. An empty tag
// fails with its own message.
TEST(YamlEmitter, RefusesInvalidUtf8AndEmptyTags) {
    EXPECT_FALSE(kiv::yaml::emit(map({{"k", "\xC3"}})).has_value());
    EXPECT_FALSE(kiv::yaml::emit(map({{"k", "\xED\xA0\x80"}})).has_value());  // a surrogate
    auto r = kiv::yaml::emit(map({{"k", tagged("", "x")}}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "tag value must not be empty");
}

// ---------------------------------------------------------------------------------------------------
// Generated values beside libyaml's emitter, fed with the same events and style requests. The values
// reach where JSON cannot: keys that are numbers, null, sequences, mappings or tagged values; tags on any
// node; texts from every character class. The two differ only in the places the manifest text fixes
// otherwise, which the generator leaves out (characters above U+FFFF) or the comparison undoes (libyaml's
// "..." after a keep-chomped block that ends the document).

class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    // Builds a root of one to three entries under the keys ka, kb and kc, since pick(3) gives 0 to
    // 2.
    Value document() {
        Mapping root;
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) root.insert_or_assign(Value(std::string("k") + char('a' + i)), value(0));
        return Value(std::move(root));
    }
    // The caller clears it before each document; tag() sets it whenever it picks from the odd
    // list.
    bool odd_tag_used = false;  // libyaml writes such tags as they are, and its reader refuses them

private:
    // Maps the engine's next output into [0, n) by remainder; n must be positive.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

    // Encodes code points below U+10000 in one to three bytes; the generator never passes larger
    // ones. For example, 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    static void put_utf8(std::string& o, std::uint32_t c) {
        if (c < 0x80) {
            o += char(c);
        } else if (c < 0x800) {
            o += char(0xC0 | (c >> 6));
            o += char(0x80 | (c & 0x3F));
        } else {
            o += char(0xE0 | (c >> 12));
            o += char(0x80 | ((c >> 6) & 0x3F));
            o += char(0x80 | (c & 0x3F));
        }
    }

    // Usually joins zero to five parts. Each part is a fragment from the pieces table half the
    // time, a printable ASCII character from 0x20 to 0x7E one time in five, and otherwise a code
    // point from the chars table.
    std::string text() {
        static const char* const pieces[] = {"---", "...", ": ", " #", "#", "- ", "? ", "-", ":", "?", "true", "null",
                                             "~", "12", "007", "0x1F", "1e3", ".5", ".inf", " ", "  ", "\n", "\n\n",
                                             "'", "\"", "\\", "a", "xyz", "[", "{", ",", "&", "*", "!", "|", ">", "%",
                                             "@", "`", "\t", "\r", "caf\xC3\xA9"};
        // The edges of the printable ranges and the characters around them.
        static const std::uint32_t chars[] = {0x00, 0x07, 0x09, 0x0B, 0x0D, 0x1B, 0x1F, 0x7F, 0x80, 0x85, 0x9F,
                                              0xA0, 0x7FF, 0x800, 0x2028, 0x2029, 0xD7FF, 0xE000, 0xFEFF, 0xFFFD,
                                              0xFFFE, 0xFFFF};
        if (pick(20) == 0) return std::string(120 + pick(20), 'k');  // around the simple-key limit
        std::string s;
        for (int i = pick(6); i > 0; --i) {
            const int k = pick(10);
            if (k < 5) s += pieces[pick(std::size(pieces))];
            else if (k < 7) s += char(0x20 + pick(0x5F));
            else put_utf8(s, chars[pick(std::size(chars))]);
        }
        return s;
    }

    // One call in four returns an odd tag and flags the document. Otherwise one in ten gives "!"
    // plus 128 't's, and the rest a plain tag.
    std::string tag() {
        static const char* const plain[] = {"!ref", "!a", "!x-y_z", "!a/b:c"};
        static const char* const odd[] = {"!", "!a b", "!caf\xC3\xA9", "!a!b", "!%", "!~*'()[]", "!a{b}", "!#"};
        if (pick(4) == 0) {
            odd_tag_used = true;
            return odd[pick(std::size(odd))];
        }
        if (pick(10) == 0) return "!" + std::string(128, 't');
        return plain[pick(std::size(plain))];
    }

    // may_tag is false for the value inside a tag, so tags never nest. Past depth 3 the choice
    // narrows to cases 0 to 7, all scalars, so the tree stops growing.
    Value value(int depth, bool may_tag = true) {
        if (may_tag && pick(8) == 0) return Value(Tagged{tag(), value(depth + 1, false)});
        switch (pick(depth > 3 ? 8 : 12)) {
            case 0: return Value();
            case 1: return Value(pick(2) == 0);
            // Shifting by 0 to 63 spreads values over every magnitude, not mostly near 2^64.
            case 2: return Value(std::uint64_t{rng_() >> pick(64)});
            // (rng_() >> 1) >> k is at most 2^63 − 1, so negating it and subtracting 1 reaches
            // INT64_MIN without overflow, and the result is always negative.
            case 3: return Value(-static_cast<std::int64_t>((rng_() >> 1) >> pick(63)) - 1);
            case 4: {
                double d;
                // Raw bits can give any double, including NaN, the infinities and subnormals. Half
                // the time the value is instead replaced by pick(100000) / 2^k, which a double
                // holds exactly.
                std::uint64_t bits = rng_();
                std::memcpy(&d, &bits, sizeof d);
                if (pick(2)) d = static_cast<double>(pick(100000)) / static_cast<double>(1 << pick(20));
                return Value(d);
            }
            case 5: case 6: case 7: return Value(text());
            case 8: case 9: {
                Sequence s;
                for (int i = pick(4); i > 0; --i) s.push_back(value(depth + 1));
                return Value(std::move(s));
            }
            default: {
                Mapping m;
                for (int i = pick(4); i > 0; --i)
                    m.insert_or_assign(pick(3) ? Value(text()) : value(depth + 1), value(depth + 1));
                return Value(std::move(m));
            }
        }
    }

    std::mt19937_64 rng_;
};

// Feeds `v` to libyaml as events, with the style requests of the manifest text.
bool feed(yaml_emitter_t* e, const Value& v, const std::string* tag = nullptr) {
    yaml_event_t ev;
    auto* t = tag ? reinterpret_cast<yaml_char_t*>(const_cast<char*>(tag->c_str())) : nullptr;
    // With no tag, the flags are implicit and libyaml writes no tag. With a tag, they are zero, so
    // the tag is always written.
    const int implicit = t == nullptr;
    switch (v.kind()) {
        // Unwraps the tag and passes it down, so it lands on the inner node's start or scalar
        // event.
        case kiv::yaml::Kind::Tagged: return feed(e, v.as_tagged().value, &v.as_tagged().tag);
        case kiv::yaml::Kind::Sequence:
            yaml_sequence_start_event_initialize(&ev, nullptr, t, implicit, YAML_BLOCK_SEQUENCE_STYLE);
            if (!yaml_emitter_emit(e, &ev)) return false;
            for (const Value& item : v.as_sequence())
                if (!feed(e, item)) return false;
            yaml_sequence_end_event_initialize(&ev);
            return yaml_emitter_emit(e, &ev);
        case kiv::yaml::Kind::Mapping:
            yaml_mapping_start_event_initialize(&ev, nullptr, t, implicit, YAML_BLOCK_MAPPING_STYLE);
            if (!yaml_emitter_emit(e, &ev)) return false;
            for (const auto& entry : v.as_mapping())
                if (!feed(e, entry.key) || !feed(e, entry.value)) return false;
            yaml_mapping_end_event_initialize(&ev);
            return yaml_emitter_emit(e, &ev);
        default: {
            std::string s;
            yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
            switch (v.kind()) {
                case kiv::yaml::Kind::Null: s = "null"; break;
                case kiv::yaml::Kind::Bool: s = v.as_bool() ? "true" : "false"; break;
                case kiv::yaml::Kind::UInt: s = std::to_string(v.as_uint()); break;
                case kiv::yaml::Kind::NegInt: s = std::to_string(v.as_negint()); break;
                // write_yaml_float gives libyaml the same digits the emitter writes, so only
                // layout is compared.
                case kiv::yaml::Kind::Float: kiv::yaml::write_yaml_float(s, v.as_float()); break;
                default:
                    s = v.as_string();
                    // Requests mirror the emitter's rules. Text with LF asks for literal; text
                    // plain_needs_quotes flags asks for single quotes. The rest leave libyaml to
                    // choose, which can still pick double quotes for characters single quotes
                    // cannot hold.
                    style = s.find('\n') != std::string::npos      ? YAML_LITERAL_SCALAR_STYLE
                            : kiv::text::plain_needs_quotes(s) ? YAML_SINGLE_QUOTED_SCALAR_STYLE
                                                                    : YAML_ANY_SCALAR_STYLE;
            }
            yaml_scalar_event_initialize(&ev, nullptr, t, reinterpret_cast<yaml_char_t*>(s.data()),
                                         static_cast<int>(s.size()), implicit, implicit, style);
            return yaml_emitter_emit(e, &ev);
        }
    }
}

// libyaml's write handler: appends each chunk to the string passed as data and returns 1 to report
// success.
int append_output(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buffer), size);
    return 1;
}

// Returns libyaml's text for doc, or "libyaml failed: " and its problem text if any event is
// refused.
std::string libyaml_text(const Value& doc) {
    std::string out;
    yaml_emitter_t e;
    yaml_event_t ev;
    yaml_emitter_initialize(&e);
    yaml_emitter_set_output(&e, append_output, &out);
    // Non-ASCII characters are written as they are, not escaped, matching the emitter.
    yaml_emitter_set_unicode(&e, 1);
    yaml_emitter_set_indent(&e, 2);
    // A negative width lifts the line limit, so long texts and keys stay on one line.
    yaml_emitter_set_width(&e, -1);
    yaml_emitter_set_break(&e, YAML_LN_BREAK);
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    bool ok = yaml_emitter_emit(&e, &ev);
    // Implicit start: no "---" line is written.
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    ok = ok && yaml_emitter_emit(&e, &ev) && feed(&e, doc);
    // Implicit end, though libyaml still writes "..." after a keep-chomped block that ends the
    // document.
    yaml_document_end_event_initialize(&ev, 1);
    ok = ok && yaml_emitter_emit(&e, &ev);
    yaml_stream_end_event_initialize(&ev);
    ok = ok && yaml_emitter_emit(&e, &ev);
    if (!ok) out = std::string("libyaml failed: ") + (e.problem ? e.problem : "");
    yaml_emitter_delete(&e);
    return out;
}

// Fixed seed, so a failing document number always names the same document.
TEST(YamlEmitter, GeneratedValuesMatchLibyamlAndReadBack) {
    Generator gen(20240501);
    for (int i = 0; i < 4000; ++i) {
        gen.odd_tag_used = false;
        const Value doc = gen.document();
        const std::string ours = emit_ok(doc);
        std::string theirs = libyaml_text(doc);
        // Drops libyaml's trailing "..." after a final keep block; any other difference still
        // fails.
        if (theirs == ours + "...\n") theirs = ours;
        ASSERT_EQ(ours, theirs) << "document " << i;
        // Documents with odd tags skip the read-back, since the reader refuses those tags.
        if (gen.odd_tag_used) continue;
        auto back = kiv::yaml::read_value(ours);
        ASSERT_TRUE(back.has_value()) << ours << back.error().message();
        EXPECT_TRUE(*back == doc) << ours;
    }
}

}  // namespace
