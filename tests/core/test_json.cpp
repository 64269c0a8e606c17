/*
 * Tests for a JSON reader, writer and record decoder, checked mostly by comparing whole strings:
 * error messages with their line and column, written text, or a compact copy of the input. `parse`
 * and `write` are the reference. The `Decoder` paths (`read_compact`, `read_compact_map_quickly`,
 * `read_record`, `read_map_view`) must accept what `parse` accepts, give the same messages when
 * they refuse, and give the text `write` would produce. The one exception is repeated keys, which
 * the compact copy refuses. Helpers build spaced variants of compact texts by inserting white
 * space between tokens. Further tests cover the escaper's eight-byte steps, the slot-tag probing
 * of a hash table, and `parse_doc` on very large inputs.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/tagged_slots.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/text/number_text.hpp"

using namespace kiv::json;

namespace {

std::string parse_error(std::string_view text) {
    auto r = parse(text);
    if (r) return "ok: " + write(*r);
    return r.error().message();
}

// The places between the tokens of a text (before and after each bracket, comma and colon outside
// strings), in order.
std::vector<std::size_t> token_gaps(std::string_view text) {
    // Collects byte offsets where a gap may go: just before and just after each structural byte.
    // For "[]" the '[' adds 0 and 1, and the ']' adds only 2, giving {0,1,2}.
    std::vector<std::size_t> at;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // A backslash skips the byte after it, so an escaped quote inside a string does not
            // end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        // An opening quote is not structural, so it falls through the bracket test below and only
        // switches the state.
        if (c == '"') in_string = true;
        if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
            // Two tokens that touch share one place, so it is not pushed twice; this keeps the
            // list strictly increasing for `spaced`.
            if (at.empty() || at.back() != i) at.push_back(i);
            at.push_back(i + 1);
        }
    }
    return at;
}

// The text with `gap` at the given places.
std::string spaced(std::string_view text, const std::vector<std::size_t>& places, std::string_view gap) {
    std::string out;
    std::size_t from = 0;
    // Places must be increasing offsets no greater than the text size; each gap goes before the
    // byte at that place. For example, spaced("[]", {0,1,2}, " ") gives " [ ] ".
    for (std::size_t at : places) {
        out.append(text.substr(from, at - from));
        out.append(gap);
        from = at;
    }
    // Whatever follows the last place is copied unchanged.
    out.append(text.substr(from));
    return out;
}

// Each member of the object in `text` with the compact text of its value, read the full way.
std::vector<std::pair<std::string, std::string>> members_the_full_way(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    Decoder d(text);
    // The entry is pushed before its value is read, so `read_compact` writes the value's text
    // straight into the pair just added.
    auto r = d.read_map_view("a map", [&](std::string_view key) -> Result<void> {
        out.emplace_back(std::string(key), std::string());
        return d.read_compact(&out.back().second);
    });
    // A failed read is recorded as a test failure, but the members read so far are still returned
    // for comparison.
    EXPECT_TRUE(r.has_value()) << text;
    return out;
}

}  // namespace

TEST(JsonReader, MessagesAndPlaces) {
    struct Case { std::string text; std::string want; };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"a\xff\"", "invalid unicode code point at line 1 column 4"},
        {"\"\\n\xc3\"", "invalid unicode code point at line 1 column 5"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[1e999999999999]", "number out of range at line 1 column 15"},
        {"x", "expected value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nux", "expected ident at line 1 column 3"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
        {"\n\n", "EOF while parsing a value at line 3 column 0"},
        // 128 levels are read (the text then ends too soon); the 129th is one too many.
        {std::string(128, '['), "EOF while parsing a list at line 1 column 128"},
        {std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
        {std::string(128, '[') + "{" , "recursion limit exceeded at line 1 column 129"},
    };
    // Streaming the input text names the failing case in the failure output.
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.want) << c.text;
}

// Integers outside the 64-bit ranges fall back to doubles, an underflow reads as 0.0, a repeated
// key keeps its later value, and 128 nested lists are accepted.
TEST(JsonReader, Values) {
    struct Case { std::string text; std::string want; };
    const Case cases[] = {
        {"  {\"a\" : [1, -2, 1.0, -0, true, false, null, \"x\"] } ", "ok: {\"a\":[1,-2,1.0,-0.0,true,false,null,\"x\"]}"},
        {"18446744073709551615", "ok: 18446744073709551615"},
        {"18446744073709551616", "ok: 1.8446744073709552e+19"},
        {"-9223372036854775808", "ok: -9223372036854775808"},
        {"-9223372036854775809", "ok: -9.223372036854776e+18"},
        {"1e-400", "ok: 0.0"},
        {"\"\\ud83d\\ude00\\/\\b\"", "ok: \"\xF0\x9F\x98\x80/\\b\""},
        {"{\"a\":1,\"a\":2}", "ok: {\"a\":2}"},
        {std::string(128, '[') + std::string(128, ']'), "ok: " + std::string(128, '[') + std::string(128, ']')},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.want) << c.text;
    // Number kinds are kept: 1 and 1.0 differ, key order does not matter.
    EXPECT_FALSE(*parse("1") == *parse("1.0"));
    // Object equality ignores member order but not member count, as the next line shows.
    EXPECT_TRUE(*parse("{\"a\":1,\"b\":[2]}") == *parse("{\"b\":[2],\"a\":1}"));
    EXPECT_FALSE(*parse("{\"a\":1}") == *parse("{\"a\":1,\"b\":1}"));
}

TEST(JsonWriter, EscapesAndNumbers) {
    EXPECT_EQ(quote(std::string("a\"b\\c/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 16)),
              "\"a\\\"b\\\\c/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\"");
    EXPECT_EQ(quote(std::string("a\0b", 3)), "\"a\\u0000b\"");
    // Bytes that are not UTF-8 become U+FFFD (one per maximal ill-formed part): the text is always JSON.
    EXPECT_EQ(quote("a\xFF\xC3\xA9\xE2\x82"), "\"a\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\"");
    // ED A0 80 encodes a surrogate; A0 cannot follow ED, so each of the three bytes is its own
    // ill-formed part and gets its own U+FFFD. The quote after them is still escaped.
    EXPECT_EQ(quote("\xED\xA0\x80\""), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\\\"\"");
    struct Case { double d; const char* want; };
    // The cases fix the layout boundaries. Whole numbers end in ".0", plain decimals run from
    // 0.00001 up to 1e15, and beyond that the exponent form is used with an explicit sign on
    // positive exponents. The shortest round-trip digits are used, as 0.1 and
    // 1.2345678901234568e+17 show.
    const Case cases[] = {
        {100.0, "100.0"}, {1234.0, "1234.0"}, {12.5, "12.5"}, {0.1, "0.1"}, {0.001, "0.001"},
        {0.0001, "0.0001"}, {0.00001, "0.00001"}, {0.000001, "1e-6"}, {1e20, "1e+20"}, {1.5e-7, "1.5e-7"}, {1e16, "1e+16"},
        {1e15, "1000000000000000.0"}, {123456789012345680.0, "1.2345678901234568e+17"}, {0.0, "0.0"},
        {-0.0, "-0.0"}, {-2.5, "-2.5"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        std::string out;
        write_float(out, c.d);
        EXPECT_EQ(out, c.want);
    }
    std::string yaml;
    // The Yaml layout writes the same exponent without the '+' and without a ".0".
    kiv::text::append_float(yaml, 1e20, kiv::text::FloatLayout::Yaml);
    EXPECT_EQ(yaml, "1e20");
    std::string inf;
    // A non-finite value has no JSON number form and is written as null.
    write_float(inf, 1.0 / 0.0);
    EXPECT_EQ(inf, "null");
}

namespace {

// A small record: {name (required), count (u64, default 0), tags (list of strings), kind (enum)}.
struct Rec {
    std::string name;
    std::uint64_t count = 0;
    std::vector<std::string> tags;
    // Index into `kKinds`; 0 is "set".
    std::size_t kind = 0;
};

constexpr std::array<std::string_view, 4> kFields{"name", "count", "tags", "kind"};
constexpr std::array<std::string_view, 3> kKinds{"set", "delete", "append"};

Result<Rec> read_rec(Decoder& d) {
    Rec r;
    // The name in the shape appears in messages as "expected struct Rec", and field names are
    // matched against `kFields` by position.
    Decoder::RecordShape shape{"struct Rec", kFields, 0b0001};
    // The callback gets the index of a known field in `kFields`, and keys not in the list are
    // skipped. `seen` is a bit set of the fields read, with bit 0 standing for `name`.
    auto seen = d.read_record(shape, [&](std::size_t f) -> Result<void> {
        switch (f) {
            case 0: {
                auto s = d.read_string();
                if (!s) return std::unexpected(s.error());
                r.name = *s;
                return {};
            }
            case 1: {
                auto n = d.read_u64();
                if (!n) return std::unexpected(n.error());
                r.count = *n;
                return {};
            }
            case 2:
                return d.read_seq("a sequence", [&]() -> Result<void> {
                    auto s = d.read_string();
                    if (!s) return std::unexpected(s.error());
                    r.tags.push_back(*s);
                    return {};
                });
            // Only index 3, `kind`, reaches here, since `kFields` has four entries.
            default: {
                // Accepts a bare string or a one-key object whose value is null, and returns the
                // variant's index in `kKinds`: "append" gives 2.
                auto k = d.read_unit_variant(kKinds);
                if (!k) return std::unexpected(k.error());
                r.kind = *k;
                return {};
            }
        }
    });
    if (!seen) return std::unexpected(seen.error());
    // The error takes the decoder's current place, which is after the closing brace. For "{
    // \"count\": 1 }" that is column 14.
    if (!(*seen & 1)) return std::unexpected(d.error("missing field `name`"));
    return r;
}

std::string rec_result(std::string_view text) {
    Decoder d(text);
    auto r = read_rec(d);
    if (r) {
        // `finish` runs only after a successful read, so text after the record is reported as
        // trailing characters.
        if (auto e = d.finish(); !e) return e.error().message();
        // Prints the name, count, number of tags and kind index, separated by spaces.
        return "ok " + r->name + " " + std::to_string(r->count) + " " + std::to_string(r->tags.size()) + " " +
               std::to_string(r->kind);
    }
    return r.error().message();
}

}  // namespace

TEST(JsonRecords, MessagesAndPlaces) {
    struct Case { const char* text; const char* want; };
    const Case cases[] = {
        {"{\"name\":\"a\",\"extra\":{\"x\":[1,{}]},\"count\":3}", "ok a 3 0 0"},
        {"{}", "missing field `name` at line 1 column 2"},
        {"{ \"count\": 1 }", "missing field `name` at line 1 column 14"},
        {"{\"name\":\"a\",\"name\":\"b\"}", "duplicate field `name` at line 1 column 18"},
        {"{\"name\":\"a\",\"name\" :\"b\"}", "duplicate field `name` at line 1 column 19"},
        {"{\"name\":5}", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"{\"name\":\"a\\nb\",\"count\":\"3\"}", "invalid type: string \"3\", expected u64 at line 1 column 26"},
        {"{\"name\":\"a\",\"count\":\"x\\u0085\\\"\\ty\"}",
         "invalid type: string \"x\\u{85}\\\"\\ty\", expected u64 at line 1 column 34"},
        {"{\"name\":\"a\",\"count\":-1}", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {"{\"name\":\"a\",\"count\":1.5}", "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
        {"{\"name\":\"a\",\"count\":1e20}",
         "invalid type: floating point `100000000000000000000.0`, expected u64 at line 1 column 24"},
        {"{\"name\":null}", "invalid type: null, expected a string at line 1 column 12"},
        {"{\"name\":[1]}", "invalid type: sequence, expected a string at line 1 column 8"},
        {"{\"name\":{}}", "invalid type: map, expected a string at line 1 column 8"},
        {"{\"name\":true}", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {"{\"name\":\"a\",\"tags\":\"x\"}", "invalid type: string \"x\", expected a sequence at line 1 column 22"},
        {"\"x\"", "invalid type: string \"x\", expected struct Rec at line 1 column 3"},
        {"5", "invalid type: integer `5`, expected struct Rec at line 1 column 1"},
        {"[\"a\", 2]", "ok a 2 0 0"},
        {"[]", "invalid length 0, expected struct Rec with 4 elements at line 1 column 2"},
        {"[\"a\",1,[],\"set\",9]", "trailing characters at line 1 column 17"},
        {"{\"name\":\"a\",\"kind\":\"append\"}", "ok a 0 0 2"},
        {"{\"name\":\"a\",\"kind\":{\"delete\":null}}", "ok a 0 0 1"},
        {"{\"name\":\"a\",\"kind\":\"Set\"}",
         "unknown variant `Set`, expected one of `set`, `delete`, `append` at line 1 column 24"},
        {"{\"name\":\"a\",\"kind\":{\"set\":1}}", "invalid type: integer `1`, expected unit at line 1 column 27"},
        {"{\"name\":\"a\",\"kind\":5}", "expected value at line 1 column 20"},
        {"{\"name\":\"a\"} x", "trailing characters at line 1 column 14"},
        {"{\"name\":\"a\",\"zzz\":[1,}", "expected value at line 1 column 22"},
    };
    for (const auto& c : cases) EXPECT_EQ(rec_result(c.text), c.want) << c.text;
}

// A skipped unknown value is 1000 levels deep, far past the 128 levels `parse` allows, and must
// still be passed over.
TEST(JsonRecords, SkippedValuesMayNestDeeply) {
    std::string deep = "{\"name\":\"a\",\"x\":" + std::string(1000, '[') + std::string(1000, ']') + "}";
    EXPECT_EQ(rec_result(deep), "ok a 0 0 0");
}

TEST(JsonReader, CompactCopyMatchesTheWriter) {
    // What read_compact writes is what write gives for what parse reads, and both refuse alike.
    std::vector<std::string> texts = {
        "null", " true ", "-0", "1.50", "1e2", "-1E-2", "123456789012345678901234", "-12", "0", "1E400",
        "\"\"", "\"a\\u0000b\"", " [ 1 , [ ] , { } , \"x\" ] ", "{\"a\":{\"b\":[null,false]},\"c\":1.0}",
        "{\"a\" :1}", "[1,2 ]", "[1\n,2]", "{\"\\u0061\":\"\\/\"}", "[1,]", "{\"a\":}", "[\"x", "[0.5e]",
    };
    // Moves a "\t" escape across 18 places in a 20-byte run, next to a string of `at` bytes, so
    // escapes fall at many offsets relative to the reader's chunks.
    for (std::size_t at = 0; at < 18; ++at) {
        std::string body(20, 'y');
        body.insert(at, "\\t");
        texts.push_back("[\"" + body + "\",\"" + std::string(at, 'z') + "\",1]");
        texts.push_back("{\"" + body + "\":\"" + body + "\"}");
    }
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto want = parse(text);
        Decoder d(text);
        // The prefix checks that `read_compact` appends to the output rather than replacing it.
        std::string out = "prefix:";
        auto r = d.read_compact(&out);
        // `finish` is reached only after a successful read, so trailing text is refused just as
        // `parse` refuses it.
        if (r) r = d.finish();
        Decoder check(text);
        // With a null output the text is only checked, and it must accept and refuse exactly as
        // the copying run does.
        auto only = check.read_compact(nullptr);
        if (only) only = check.finish();
        ASSERT_EQ(r.has_value(), want.has_value());
        ASSERT_EQ(only.has_value(), want.has_value());
        if (!want) {
            EXPECT_EQ(r.error().message(), want.error().message());
            EXPECT_EQ(only.error().message(), want.error().message());
            continue;
        }
        EXPECT_EQ(out, "prefix:" + write(*want));
    }
}

TEST(JsonReader, CompactCopyRefusesRepeatedKeys) {
    struct Case { std::string text; std::string want; };
    std::string wide = "{";
    // Builds twenty members, k0 through k19, each followed by a comma and left open, so each case
    // ends it with one more member.
    for (int i = 0; i < 20; ++i) wide += "\"k" + std::to_string(i) + "\":0,";
    // Unlike `parse`, the compact copy refuses a repeated key, even one written with an escape or
    // inside a nested object. The empty expected string means the case succeeds: k19 repeats, but
    // a new k20 does not.
    const Case cases[] = {
        {"{\"a\":1,\"a\":2}", "duplicate entry with key \"a\" at line 1 column 10"},
        {"{\"a\":1,\n \"\\u0061\"  :2}", "duplicate entry with key \"a\" at line 2 column 11"},
        {"[{\"a\":1},{\"a\":1,\"b\":{\"a\":1}},{\"b\":1,\"b\":1}]", "duplicate entry with key \"b\" at line 1 column 39"},
        {wide + "\"k19\":1}", "duplicate entry with key \"k19\" at line 1 column 156"},
        {wide + "\"k20\":1}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both modes, with and without an output buffer, must detect repeats alike.
        for (bool keep : {true, false}) {
            Decoder d(c.text);
            std::string out;
            auto r = d.read_compact(keep ? &out : nullptr);
            EXPECT_EQ(r ? std::string() : r.error().message(), c.want);
        }
    }
}

TEST(JsonReader, SpacedTextReadsAsItsCompactForm) {
    // Values in the writer's form with white space (JSON's four kinds) between tokens, one place at a
    // time and everywhere: the quick way through maps and values gives each value's compact text, as the
    // full way does. Runs between white space short and long, near the end of the text and far from it.
    std::string long_text(42, 'w');  // a string token of 42 bytes
    // The quotes at both ends make it a 42-byte string token whose body is 40 'w' bytes.
    long_text.front() = long_text.back() = '"';
    const std::vector<std::string> maps = {
        R"({"a":1,"b":[1.5,"x",true,null],"c":{"d":"line\nx","e":[]},"f":{}})",
        R"({"k":-0.5,"l":"tab\tin \u001f","m":[[],[{}],[-12,1e-7]],"n":false})",
        "{\"p\":[" + long_text + "," + long_text + ",{\"q\":" + long_text + "}],\"r\":" + long_text + "}",
        R"({"s":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32]})",
        "{\"\xC3\xA9\":\"caf\xC3\xA9\",\"t\":{\"u\":{\"v\":{\"w\":[[[\"deep\"]]]}}}}",
        "{}",
    };
    for (const auto& compact : maps) {
        const auto gaps = token_gaps(compact);
        // The variants are the compact text, every gap filled with all four white-space kinds, and
        // every gap filled with a newline. The loop below then adds one variant per gap with a
        // single space there only.
        std::vector<std::string> texts = {compact, spaced(compact, gaps, " \n\t\r "), spaced(compact, gaps, "\n")};
        for (std::size_t i = 0; i < gaps.size(); ++i) texts.push_back(spaced(compact, {gaps[i]}, " "));
        for (const auto& text : texts) {
            SCOPED_TRACE(text);
            const auto want = members_the_full_way(text);
            std::vector<std::pair<std::string, std::string>> got;
            Decoder d(text);
            // The callback receives each key and its value's compact text; the return value is
            // tested for truth to show the quick way took the map.
            ASSERT_TRUE(d.read_compact_map_quickly([&](std::string_view key, std::string_view value) {
                got.emplace_back(std::string(key), std::string(value));
            }));
            EXPECT_TRUE(d.finish().has_value());
            EXPECT_EQ(got, want);
            // The map as one value, and the same again inside an array.
            for (const std::string& outer : {text, "[ " + text + " ,\n" + text + " ]"}) {
                auto value = parse(outer);
                ASSERT_TRUE(value.has_value());
                Decoder whole(outer);
                std::string out;
                ASSERT_TRUE(whole.read_compact(&out).has_value());
                EXPECT_EQ(out, write(*value));
            }
        }
    }
}

TEST(JsonReader, SpacedTextRefusedAsTheFullWayRefusesIt) {
    // What the quick way does not take goes the full way, with its messages and places; a map the quick
    // way refuses consumes nothing.
    const std::string texts[] = {
        "{\"a\": 1, }", "[ 1 , ]", "{\"a\": 1 \"b\": 2}", "[1\f]", "[1,\xC2\xA0 2]", "{ \"a\" }", "{\"a\": }",
        "[ 1,\n  2,\n  [3, 4\n  ]\n", "{\"a\":\n [ tru ]}", "{\n \"a\": \"x\ty\"\n}", "{\"a\": 1,\r\n \"a\": 2}",
        "{ \"\\u0061\" : 1 , \"a\" : 2 }", "{\"a\": 01}", "[ \"\\x\" ]", "{\"a\": [1,\t2,]}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto want = parse(text);
        Decoder d(text);
        std::string out;
        auto r = d.read_compact(&out);
        if (r) r = d.finish();
        // There are three outcomes. If `parse` refuses, the message must match. If both succeed,
        // the text must match. If `parse` succeeds but the copy fails, only a duplicate entry may
        // be the cause.
        if (!want) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), want.error().message());
        } else if (r) {
            EXPECT_EQ(out, write(*want));
        } else {
            EXPECT_TRUE(r.error().description.starts_with("duplicate entry"));
        }
        Decoder quick(text);
        if (!quick.read_compact_map_quickly([](std::string_view, std::string_view) {})) {
            EXPECT_EQ(quick.position().column, 0u);
            EXPECT_EQ(quick.position().line, 1u);
        }
    }
    // A repeated key with white space around it, placed at its colon.
    Decoder d("{\"a\": 1, \"a\": 2}");
    auto r = d.read_compact(nullptr);
    ASSERT_FALSE(r.has_value());
    // The column counts the bytes of the line read before the colon, here 12.
    EXPECT_EQ(r.error().message(), "duplicate entry with key \"a\" at line 1 column 12");
}

TEST(JsonWriter, EscapesAtEveryPlaceOfALongText) {
    // The escaper steps eight bytes at a time: a byte to escape or a character to check anywhere in the
    // text, at either end of a step, is written as a byte-by-byte escaper writes it.
    auto by_byte = [](std::string_view s) {
        std::string out = "\"";
        for (unsigned char c : s) {
            if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == 0x01) out += "\\u0001";
            else out += static_cast<char>(c);
        }
        return out + "\"";
    };
    // The lengths sit around multiples of eight, so each piece lands at the start, middle and end
    // of a step, and past the last full step.
    for (std::size_t length : {0, 1, 7, 8, 9, 16, 17, 31}) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const std::string piece : {"\"", "\\", "\n", "\x01", "\xC3\xA9", "\xF0\x9F\x98\x80"}) {
                std::string s(length, 'q');
                s.insert(at, piece);
                EXPECT_EQ(quote(s), by_byte(s)) << length << " " << at;
            }
            std::string bad(length, 'q');
            // A lead byte followed by a quote is ill-formed: the lead byte alone becomes U+FFFD,
            // and the quote is still escaped rather than absorbed into it.
            bad.insert(at, "\xC3\"");
            std::string repaired(length, 'q');
            repaired.insert(at, "\xEF\xBF\xBD\\\"");
            EXPECT_EQ(quote(bad), "\"" + repaired + "\"") << length << " " << at;
        }
    }
}

TEST(JsonSlotTags, ProbesPassOverOtherEntriesByTagAndCheckTheRest) {
    // Hashes made to meet at one home slot: some share the tag too (high bits), some only the slot.
    constexpr std::size_t kEntries = 6;
    const SlotTags tags(kEntries);
    std::vector<std::uint32_t> table(16, 0);
    const std::size_t mask = table.size() - 1;
    const std::uint64_t home = 5;
    // With mask 15, all hashes but the last have home slot 5 (home + 16 = 21 also lands there),
    // while 9 has its own slot. Hashes 1 and 2 share their top bits, and 7 << 40 changes only
    // middle bits, so entry 3 has entry 0's top bits.
    const std::uint64_t hashes[kEntries] = {
        home, home | (std::uint64_t{1} << 63), home | (std::uint64_t{1} << 63), home | (std::uint64_t{7} << 40),
        home + 16, 9,
    };
    std::vector<int> compared;
    auto matching = [&](std::size_t want) {
        return [&, want](std::size_t e) {
            compared.push_back(static_cast<int>(e));
            return e == want;
        };
    };
    for (std::size_t e = 0; e < kEntries; ++e) {
        // A comparator that always fails makes the probe return the first empty slot on the path,
        // which is where the entry is inserted. A table value of 0 means empty.
        const std::size_t s = tags.probe(table.data(), mask, hashes[e], [](std::size_t) { return false; });
        ASSERT_EQ(table[s], 0u);
        // The stored value encodes the entry and the hash's tag, and `entry` must give back the
        // entry number.
        table[s] = tags.slot(e, hashes[e]);
        EXPECT_EQ(tags.entry(table[s]), e);
    }
    for (std::size_t e = 0; e < kEntries; ++e) {
        compared.clear();
        const std::size_t s = tags.probe(table.data(), mask, hashes[e], matching(e));
        ASSERT_NE(table[s], 0u);
        EXPECT_EQ(tags.entry(table[s]), e);
        // Only entries whose tag is the same are looked at.
        for (int c : compared) EXPECT_EQ(hashes[c] >> 60, hashes[e] >> 60) << e << " " << c;
    }
    // An entry not in the table: the probe ends at an empty slot, past every entry of its home slot.
    compared.clear();
    // The missing hash shares its tag with entries 1 and 2, so those two are the only entries
    // compared before the probe reaches an empty slot.
    const std::size_t s = tags.probe(table.data(), mask, home | (std::uint64_t{1} << 63), matching(kEntries));
    EXPECT_EQ(table[s], 0u);
    EXPECT_EQ(compared, (std::vector<int>{1, 2}));
    // Entries that take every bit of the slot carry no tag, and still read back.
    const SlotTags wide(std::size_t{0xFFFFFFFE});
    EXPECT_EQ(wide.entry(wide.slot(0xFFFFFFFD, ~std::uint64_t{0})), 0xFFFFFFFDu);
    // An all-ones hash gives the largest tag, and entry 5 still reads back unchanged.
    EXPECT_EQ(tags.entry(tags.slot(5, ~std::uint64_t{0})), 5u);
}

TEST(JsonDoc, LargeNestingCrossesTheStackBlocks) {
    // Containers opened and closed at every depth of the reader's stack, which grows in blocks: a long list,
    // then a long object after it (the stack falls back and grows again), items whose nodes straddle the
    // block boundaries, and a repeated key in a large object (its later value stands).
    std::string text = "[[";
    // Writes integers with no spaces, so the whole text is already in the writer's compact form
    // and must be written back byte for byte.
    for (int i = 0; i < 700000; ++i) {
        if (i) text += ',';
        text += std::to_string(i);
    }
    text += "],{";
    for (int i = 0; i < 400000; ++i) {
        if (i) text += ',';
        text += "\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "]";
    }
    text += "},[";
    for (int i = 0; i < 300000; ++i) {
        if (i) text += ',';
        text += "{\"a\":[1,{\"b\":\"x\"}]}";
    }
    text += "]]";
    auto doc = parse_doc(text);
    ASSERT_TRUE(doc.has_value());
    // This comparison checks both structure and order across the three long containers at once.
    EXPECT_TRUE(write(doc->root()) == text);

    std::string repeated = "{";
    for (int i = 0; i < 300000; ++i) repeated += "\"k" + std::to_string(i) + "\":1,";
    // A repeat of k7 closes the object. The expected text keeps k7 at its first position but with
    // the later value, 2.
    repeated += "\"k7\":2}";
    auto again = parse_doc(repeated);
    ASSERT_TRUE(again.has_value());
    std::string want = "{";
    for (int i = 0; i < 300000; ++i) {
        if (i) want += ',';
        want += "\"k" + std::to_string(i) + (i == 7 ? "\":2" : "\":1");
    }
    EXPECT_TRUE(write(again->root()) == want + "}");
}
