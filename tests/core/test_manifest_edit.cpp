// Edits of manifests given as JSON text: the quick way takes the texts in the writer's form (white space
// aside) and writes exactly what the full way writes; every other text is left to the full way.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/model/manifest_edit.hpp"

using namespace kiv::model;

namespace {

using Entry = std::expected<std::string, kiv::json::Error>;

// The entry is JSON text already written, here the string "calm". Entry holds either that text or
// a write error, so a test can also hand the edit an entry that failed.
const Entry kCalm = std::string(R"("calm")");

// The edit keeps the key as a view and the entry as a pointer, so both must outlive the edit. The
// default entry is a global for that reason.
ManifestEdit set_property(std::string_view key, const Entry& entry = kCalm) {
    return {ManifestEdit::Kind::SetProperty, key, &entry};
}
ManifestEdit add_reference(std::string_view key, const Entry& entry = kCalm) {
    return {ManifestEdit::Kind::AddReference, key, &entry};
}
// A version bump carries neither a key nor an entry.
ManifestEdit bump() { return {ManifestEdit::Kind::BumpVersion, {}, nullptr}; }

// Folds success and error into one string, so two results, messages included, compare with a
// single EXPECT_EQ.
std::string outcome(const kiv::json::Result<std::string>& r) { return r ? *r : "error: " + r.error().message(); }

// The quick way takes `text` and writes what the full way writes.
void expect_quick(std::string_view text, const ManifestEdit& edit) {
    // Adds the input text to any failure reported in this scope.
    SCOPED_TRACE(text);
    const auto quick = quick_manifest_edit(text, edit);
    const auto full = full_manifest_edit(text, edit);
    // The full way is checked first, so a text it refuses fails here with its own message rather
    // than as a mismatch.
    ASSERT_TRUE(full.has_value()) << full.error().message();
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(*quick, *full);
}

// The quick way leaves `text` to the full way, which the edit then follows.
void expect_full(std::string_view text, const ManifestEdit& edit) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(quick_manifest_edit(text, edit).has_value());
    // edit_manifest_json is the combined entry point. When the quick way declines, its result,
    // text or error, must equal the full way's.
    EXPECT_EQ(outcome(edit_manifest_json(text, edit)), outcome(full_manifest_edit(text, edit)));
}

// kHead ends after version 3 and its comma. kOut stops before the version, so each test appends
// the version it expects.
const std::string kHead = R"({"id":"kiv://r/character/a","name":"A","entity_type":"character","version":3,)";
const std::string kOut = R"({"id":"kiv://r/character/a","name":"A","entity_type":"character",)";

const std::string kMaps = R"("properties":{},"representations":{},"references":{})";

// A manifest of the fields from "version" on.
std::string fields(const std::string& rest) { return R"({"id":"i","name":"n","entity_type":"t",)" + rest + "}"; }

// rest is placed after the references map, so it must begin with a comma.
std::string manifest(const std::string& properties, const std::string& rest = "") {
    return kHead + R"("properties":)" + properties + R"(,"representations":{},"references":{})" + rest + "}";
}

}  // namespace

// Keys keep byte order, so the empty key comes first, "Z" (0x5A) comes before "a" (0x61), and "z"
// comes before the é, whose first byte is 0xC3. Setting an existing key replaces its whole value,
// however deeply nested.
TEST(ManifestEdit, EntriesGoInAtTheirPlace) {
    struct Case {
        std::string text;
        std::string key;
        std::string properties;  // as written back
    };
    const std::vector<Case> cases = {
        {manifest("{}"), "mood", R"({"mood":"calm"})"},
        {manifest(R"({"b":1,"d":2})"), "a", R"({"a":"calm","b":1,"d":2})"},
        {manifest(R"({"b":1,"d":2})"), "c", R"({"b":1,"c":"calm","d":2})"},
        {manifest(R"({"b":1,"d":2})"), "e", R"({"b":1,"d":2,"e":"calm"})"},
        {manifest(R"({"b":1,"d":{"x":[1,2]}})"), "d", R"({"b":1,"d":"calm"})"},
        {manifest(R"({"b":1,"d":2})"), "", R"({"":"calm","b":1,"d":2})"},
        // Byte order: upper case first, and a key with escapes written as the writer writes it.
        {manifest(R"({"B":1,"a":2})"), "Z", R"({"B":1,"Z":"calm","a":2})"},
        {manifest(R"({"a":1})"), "q\"\n", R"({"a":1,"q\"\n":"calm"})"},
        {manifest("{\"\xC3\xA9\":1}"), "z", "{\"z\":\"calm\",\"\xC3\xA9\":1}"},
        // Keys out of order or given twice are ordered, the last one given staying, as the map keeps them.
        {manifest(R"({"d":1,"b":2})"), "c", R"({"b":2,"c":"calm","d":1})"},
        {manifest(R"({"b":1,"a":2,"b":3})"), "z", R"({"a":2,"b":3,"z":"calm"})"},
        {manifest(R"({"mood":1,"a":2,"mood":3})"), "mood", R"({"a":2,"mood":"calm"})"},
        {manifest(R"({"z":1,"mood":2})"), "mood", R"({"mood":"calm","z":1})"},
    };
    for (const Case& c : cases) {
        expect_quick(c.text, set_property(c.key));
        // Besides agreeing with the full way, the quick result must match the exact text built
        // from kOut.
        EXPECT_EQ(*quick_manifest_edit(c.text, set_property(c.key)),
                  kOut + R"("version":3,"properties":)" + c.properties + R"(,"representations":{},"references":{}})");
    }
    // References take the entry the same way, properties left as they are.
    const std::string text = manifest(R"({"b":1})", R"(,"metadata":{"n":1})");
    // Metadata placed after references must come through unchanged.
    expect_quick(text, add_reference("r"));
    EXPECT_EQ(*quick_manifest_edit(text, add_reference("r")),
              kOut + R"("version":3,"properties":{"b":1},"representations":{},"references":{"r":"calm"},)" +
                  R"("metadata":{"n":1}})");
}

// The version counts up as an unsigned 64-bit value, so 18446744073709551615, the largest such
// value, wraps to 0.
TEST(ManifestEdit, VersionsCountOnAndWrap) {
    for (const auto& [version, bumped] : std::vector<std::pair<std::string, std::string>>{
             {"0", "1"}, {"9", "10"}, {"18446744073709551614", "18446744073709551615"},
             {"18446744073709551615", "0"}}) {
        const std::string text = fields(R"("version":)" + version + "," + kMaps);
        expect_quick(text, bump());
        EXPECT_EQ(*quick_manifest_edit(text, bump()), fields(R"("version":)" + bumped + "," + kMaps));
    }
}

TEST(ManifestEdit, WhiteSpaceBetweenTokensIsLeftOut) {
    const std::string spaced =
        "\n {\"id\": \"i\", \"name\" :\"a b\",\r\n\t\"entity_type\": \"t\", \"version\": 2, \"principals\": "
        "{\"owners\": [ \"o\" , \"p\" ], \"maintainers\": [\"m\"]}, \"properties\": { \"k\": [1, {\"x\": [true, "
        "null]}, \"s p\"], \"z\": {} }, \"representations\": {\"r\": {\"hash\": \"h\", \"format\": \"png\", "
        "\"tier\": \"hero\"}}, \"references\": {}, \"provenance\": {\"seed\": \"7\", \"parameters\": {\"t\": "
        "\"0.7\"}, \"created_at\": \"2024-05-01T12:00:00.500Z\"}, \"metadata\": {\"n\": 1.5} } \n";
    const std::string compact =
        R"({"id":"i","name":"a b","entity_type":"t","version":2,"principals":{"owners":["o","p"],"maintainers":["m"]},)"
        R"("properties":{"k":[1,{"x":[true,null]},"s p"],"mood":"calm","z":{}},"representations":{"r":{"hash":"h",)"
        R"("format":"png","tier":"hero"}},"references":{},"provenance":{"seed":"7","parameters":{"t":"0.7"},)"
        R"("created_at":"2024-05-01T12:00:00.500Z"},"metadata":{"n":1.5}})";
    // White space between tokens is dropped, while the spaces inside strings such as "a b" and "s
    // p" are kept.
    expect_quick(spaced, set_property("mood"));
    EXPECT_EQ(*quick_manifest_edit(spaced, set_property("mood")), compact);
    // The value replaced may hold white space too; it is still read.
    expect_quick(manifest("{\"k\": [1, 2]}"), set_property("k"));
    // The trailing comma is refused by the reader, so the quick way declines and the combined edit
    // must return the full way's error.
    expect_full(manifest("{\"k\": [1, 2,]}"), set_property("k"));
}

TEST(ManifestEdit, ValuesAndKeysSpelledOtherwiseAreWrittenAgain) {
    struct Case {
        std::string properties;
        std::string written;  // with the entry "mood"
    };
    const std::vector<Case> cases = {
        {R"({"a":"\/\u00e9\u001F\u000a"})", "{\"a\":\"/\xC3\xA9\\u001f\\n\",\"mood\":\"calm\"}"},
        {R"({"a":[1.0e5,-0,1.50,1E2,18446744073709551616,-9223372036854775809,12345678901234567890]})",
         R"({"a":[100000.0,-0.0,1.5,100.0,1.8446744073709552e+19,-9.223372036854776e+18,12345678901234567890],)"
         R"("mood":"calm"})"},
        // Keys ordered and folded by the text they stand for.
        {R"({"\u0062":1,"a":2})", R"({"a":2,"b":1,"mood":"calm"})"},
        {R"({"\u0061":1,"a":2})", R"({"a":2,"mood":"calm"})"},
        {R"({"a":1,"\u0061":2})", R"({"a":2,"mood":"calm"})"},
        {R"({"mo\u006fd":1})", R"({"mood":"calm"})"},
        {R"({"q\"":1,"\u00e9":2})", "{\"mood\":\"calm\",\"q\\\"\":1,\"\xC3\xA9\":2}"},
        // An object too large for the quick pass over values, with a repeat inside a value it reads.
        {R"({"a":{"k01":1,"k02":2,"k03":3,"k04":4,"k05":5,"k06":6,"k07":7,"k08":8,"k09":9,"k10":10,"k11":11,)"
         R"("k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17}, "b": {"x" : [1, "\u0041"]}})",
         R"({"a":{"k01":1,"k02":2,"k03":3,"k04":4,"k05":5,"k06":6,"k07":7,"k08":8,"k09":9,"k10":10,"k11":11,)"
         R"("k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17},"b":{"x":[1,"A"]},"mood":"calm"})"},
    };
    for (const Case& c : cases) {
        const std::string text = manifest(c.properties);
        expect_quick(text, set_property("mood"));
        EXPECT_EQ(*quick_manifest_edit(text, set_property("mood")),
                  kOut + R"("version":3,"properties":)" + c.written + R"(,"representations":{},"references":{}})");
    }
    // Texts of the records.
    const std::string escaped = R"({"id":"\u0069","name":"\/","entity_type":"t","version":3,)"
                                R"("principals":{"owners":["\u006f"]},"properties":{},)"
                                R"("representations":{"r":{"hash":"\u0068","format":"f"}},"references":{}})";
    expect_quick(escaped, bump());
    EXPECT_EQ(*quick_manifest_edit(escaped, bump()),
              R"({"id":"i","name":"/","entity_type":"t","version":4,"principals":{"owners":["o"]},"properties":{},)"
              R"("representations":{"r":{"hash":"h","format":"f"}},"references":{}})");
}

// The cases show what the writer drops: null records, empty lists other than owners, null uri and
// tier, empty metadata, null provenance fields and empty parameters. A provenance whose only field
// is null is kept as {}.
TEST(ManifestEdit, WhatTheWriterLeavesOutIsLeftOut) {
    struct Case {
        std::string text;
        std::string written;  // with the version bumped
    };
    const std::string maps = R"("properties":{},"representations":{},"references":{})";
    const std::vector<Case> cases = {
        {fields(kMaps), fields(R"("version":1,)" + maps)},
        {fields(R"("principals":null,)" + kMaps), fields(R"("version":1,)" + maps)},
        {fields(R"("version":3,"principals":null,)" + kMaps), fields(R"("version":4,)" + maps)},
        {fields(R"("version":3,"principals":{"owners":[],"maintainers":[],"publishers":["p"]},)" + kMaps),
         fields(R"("version":4,"principals":{"owners":[],"publishers":["p"]},)" + maps)},
        {fields(R"("version":3,"principals":{"owners":["o"],"maintainers":[]},)" + kMaps),
         fields(R"("version":4,"principals":{"owners":["o"]},)" + maps)},
        {fields(R"("version":3,"properties":{},"representations":{"r":{"hash":"h","format":"f","uri":null,)"
                R"("tier":null}},"references":{})"),
         fields(R"("version":4,"properties":{},"representations":{"r":{"hash":"h","format":"f"}},"references":{})")},
        {fields(R"("version":3,)" + kMaps + R"(,"provenance":null,"metadata":{})"), fields(R"("version":4,)" + maps)},
        {fields(R"("version":3,)" + kMaps + R"(,"provenance":{"model":null,"seed":"7","parameters":{},)"
                R"("derived_from":null,"created_at":null})"),
         fields(R"("version":4,)" + maps + R"(,"provenance":{"seed":"7"})")},
        {fields(R"("version":3,)" + kMaps + R"(,"provenance":{"model":null})"),
         fields(R"("version":4,)" + maps + R"(,"provenance":{})")},
        // Times are written in UTC with the fewest fraction digits that show them.
        {fields(R"("version":3,)" + kMaps + R"(,"provenance":{"created_at":"2024-05-01T12:00:00.50+02:00"})"),
         fields(R"("version":4,)" + maps + R"(,"provenance":{"created_at":"2024-05-01T10:00:00.500Z"})")},
        {fields(R"("version":3,)" + kMaps + R"(,"provenance":{"created_at":"2024-05-01T12:00:00.000Z"})"),
         fields(R"("version":4,)" + maps + R"(,"provenance":{"created_at":"2024-05-01T12:00:00Z"})")},
        {fields(R"("version":3,)" + kMaps + R"(,"provenance":{"created_at":"2024-05-01\u005412:00:00Z"})"),
         fields(R"("version":4,)" + maps + R"(,"provenance":{"created_at":"2024-05-01T12:00:00Z"})")},
        // Keys that are not fields, anywhere in a record, are left out once their values read.
        {R"({"x":{"y":[1,"\u0041"]},"id":"i","name":"n","extra":null,"entity_type":"t","version":3,)" + kMaps +
             R"(,"provenance":{"z":1,"seed":"7","w":[]},"tail":"\/"})",
         fields(R"("version":4,)" + maps + R"(,"provenance":{"seed":"7"})")},
        {fields(R"("version":3,"principals":{"owners":["o"],"x":1},)" + kMaps),
         fields(R"("version":4,"principals":{"owners":["o"]},)" + maps)},
    };
    for (const Case& c : cases) {
        expect_quick(c.text, bump());
        EXPECT_EQ(*quick_manifest_edit(c.text, bump()), c.written);
    }
    // A version left out is written as 0 where an entry is set.
    expect_quick(fields(kMaps), set_property("k"));
    EXPECT_EQ(*quick_manifest_edit(fields(kMaps), set_property("k")),
              fields(R"("version":0,"properties":{"k":"calm"},"representations":{},"references":{})"));
}

// Every text here makes the quick way decline, though the full way may still accept it. Examples
// include an empty principals record, representation fields in a different order, the impossible
// hour 25 and the array form.
TEST(ManifestEdit, TextsTheWriterWritesOtherwiseGoTheFullWay) {
    const std::vector<std::string> texts = {
        // Field names spelled otherwise.
        R"({"\u0069d":"i","name":"A","entity_type":"t","version":3,)" + kMaps + "}",
        // Fields left out or written otherwise.
        fields(R"("version":3,"representations":{},"references":{})"),
        manifest("{}", R"(,"provenance":{"created_at":"2024-05-01T25:00:00Z"})"),
        manifest("{}", R"(,"provenance":{"created_at":5})"),
        fields(R"("version":3,"principals":{},)" + kMaps),
        fields(R"("version":3,"principals":{"maintainers":[]},)" + kMaps),
        fields(R"("version":3,"properties":{},"representations":{"r":{"format":"f","hash":"h"}},"references":{})"),
        fields(R"("version":3,"properties":{},"representations":{"r":{"format":"f"}},"references":{})"),
        // Fields out of order, given twice, the array form.
        R"({"name":"n","id":"i","entity_type":"t","version":3,)" + kMaps + "}",
        fields(R"("properties":{},"version":3,"representations":{},"references":{})"),
        manifest("{}", R"(,"metadata":{"a":1},"unknown":1,"metadata":{"a":1})"),
        R"({"id":"i","id":"i","name":"n","entity_type":"t","version":3,)" + kMaps + "}",
        R"(["i","n","t",3])",
        // What the reader refuses.
        manifest(R"({"a":{"x":1,"x":2}})"), manifest(R"({"a":1,})"), manifest(R"({"a":"\ud800"})"),
        manifest("{\"a\":\"\xC3\x28\"}"), manifest("{\"\xC3\x28\":1}"), manifest("{\"a\":\"tab\there\"}"),
        manifest("{}") + "x", manifest("{}") + " {}", manifest(R"({"a":01})"), manifest(R"({"a":[1 2]})"),
        fields(R"("version":-1,)" + kMaps), fields(R"("version":3.0,)" + kMaps), fields(R"("version":03,)" + kMaps),
        fields(R"("version":18446744073709551616,)" + kMaps),
        R"({"id":1,"name":"n","entity_type":"t","version":3,)" + kMaps + "}",
        "", "{", "{}", "[]", "null",
    };
    // Each text is tried with both an entry and a bump, so declining cannot depend on the kind of
    // edit.
    for (const std::string& text : texts) {
        expect_full(text, set_property("a"));
        expect_full(text, bump());
    }
    // Nesting the full reading refuses, and just within its limit.
    for (int depth : {125, 126, 127, 128}) {
        const std::string deep = manifest(R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
        EXPECT_EQ(outcome(edit_manifest_json(deep, bump())), outcome(full_manifest_edit(deep, bump())));
    }
}

TEST(ManifestEdit, AnEntryThatCannotBeWrittenFailsOnceTheManifestReads) {
    const Entry bad = std::unexpected(kiv::json::Error{"key must be a string", std::nullopt});
    // The quick way declines an entry that failed to write, so the error comes from the full way.
    EXPECT_FALSE(quick_manifest_edit(manifest("{}"), set_property("k", bad)).has_value());
    EXPECT_EQ(outcome(edit_manifest_json(manifest("{}"), set_property("k", bad))), "error: key must be a string");
    // When the manifest itself cannot be read, its read error is reported before the entry's
    // error.
    EXPECT_EQ(outcome(edit_manifest_json("{}", set_property("k", bad))),
              "error: missing field `id` at line 1 column 2");
}

// Texts made from one in the writer's form by changes of every kind, some of which keep it in that form:
// whatever the quick way takes, it writes as the full way does.
TEST(ManifestEdit, QuickWayAgreesWithFullWayOnChangedTexts) {
    // The base text is in the writer's form and mixes quoted and control-character escapes, floats
    // with exponents, a large integer and every optional record.
    const std::string base =
        R"({"id":"kiv://r/character/a","name":"A \"b\"","entity_type":"character","version":7,)"
        R"("principals":{"owners":["o"],"publishers":["p","q"]},"properties":{"a":[1,-2,0.5,1e+20,1.5e-7],)"
        R"("b":{"x":null,"y":true,"z":"\u0001\n"},"mood":"old","n":123456789012345678},)"
        R"("representations":{"r":{"hash":"h","format":"png","uri":"u","tier":"t"}},"references":{"c":"kiv://x"},)"
        R"("provenance":{"model":"m","parameters":{"p":"1"},"created_at":"2024-05-01T12:00:00Z"},"metadata":{"m":0}})";
    // The pieces include structural characters, number fragments, keys that repeat existing ones
    // ("a", "mood"), a two-byte UTF-8 character, a raw control byte and null.
    const std::vector<std::string> pieces = {" ", "\n", "\t", ",", ":", "\"", "\\", "{", "}", "[", "]", "0", "-",
                                             ".", "e", "x", "\"a\":1,", "\"mood\":2,", "\xC3\xA9", "\x01", "null"};
    // A fixed seed repeats the same texts on every run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    int quick = 0;
    int declined = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = base;
        // Each round makes one to three changes. Each change inserts a piece, erases one byte, or
        // inserts one to three copies of a single white space character.
        const int changes = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
                case 0: text.insert(at, pieces[rng() % pieces.size()]); break;
                case 1:
                    // An insert may go at the end of the text, but there is nothing to erase
                    // there.
                    if (at < text.size()) text.erase(at, 1);
                    break;
                // The literal has four characters, so rng() % 4 picks space, line feed, tab or
                // carriage return.
                default: text.insert(at, std::string(1 + rng() % 3, " \n\t\r"[rng() % 4]));
            }
        }
        // The edits replace an existing property, add a new property, replace an existing
        // reference and bump the version.
        for (const ManifestEdit& edit : {set_property("mood"), set_property("b0"), add_reference("c"), bump()}) {
            SCOPED_TRACE(text);
            const auto q = quick_manifest_edit(text, edit);
            const auto full = full_manifest_edit(text, edit);
            // A declined text is not compared, since the full way may either read it or refuse it.
            if (!q) {
                ++declined;
                continue;
            }
            ++quick;
            ASSERT_TRUE(full.has_value()) << full.error().message();
            // Whenever the quick way takes a text, the full way must accept it too and write
            // identical bytes.
            ASSERT_EQ(*q, *full);
        }
    }
    // Both ways were met.
    EXPECT_GT(quick, 0);
    // Both counts above zero show that the changes sometimes kept the writer's form and sometimes
    // broke it, so both paths were exercised.
    EXPECT_GT(declined, 0);
}
