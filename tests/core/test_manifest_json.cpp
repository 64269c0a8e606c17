// The three JSON readers of manifests (open values as YAML values, as their compact JSON text, not kept)
// read the same texts, refuse the same ones with the same messages, and write or validate alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "core/model/manifest.hpp"
#include "core/model/schema.hpp"
#include "core/yaml/reader.hpp"

using namespace kiv::model;

namespace {

std::string outcome_text(const std::expected<void, schema::Findings>& r) {
    if (r) return "valid";
    std::string out;
    for (const auto& f : r.error()) out += f + "\n";
    return out;
}

// Reads `text` all three ways and checks that they agree.
void expect_readers_agree(const std::string& text) {
    SCOPED_TRACE(text);
    auto full = manifest_from_json(text);
    auto kept = json_manifest_from_json(text);
    auto checked = checked_manifest_from_json(text);
    ASSERT_EQ(full.has_value(), kept.has_value());
    ASSERT_EQ(full.has_value(), checked.has_value());
    if (!full) {
        EXPECT_EQ(kept.error().message(), full.error().message());
        EXPECT_EQ(checked.error().message(), full.error().message());
        return;
    }
    auto written = manifest_to_json(*full);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(manifest_to_json(*kept), *written);
    EXPECT_EQ(outcome_text(schema::validate_manifest(*checked)), outcome_text(schema::validate_manifest(*full)));
}

std::string manifest_with(const std::string& properties, const std::string& rest = "") {
    return R"({"id":"kiv://r/character/a","name":"A","entity_type":"character","version":1,"properties":)" +
           properties + rest + "}";
}

}  // namespace

TEST(ManifestJsonForms, OpenValuesReadAlike) {
    std::vector<std::string> values = {
        "null", "true", "false", "0", "7", "-7", "-0", "1.50", "1e2", "1E400", "1e-400", "0.1", "-9223372036854775808",
        "-9223372036854775809", "18446744073709551615", "18446744073709551616", "01", "1.", "-", "\"\"",
        R"("plain text")", R"("\u00e9t\u00E9 \ud83d\ude00")", R"("\/\b\f\n\r\t\"\\")", R"("\u0000\u001f\u007f")",
        R"("\ud800")", R"("\udc00x")", R"("\ud800\u0041")", "\"caf\xC3\xA9\"", "\"bad \xC3\x28\"", "\"raw\ttab\"",
        "[]", "{}", "[1,[2,[3,{}]]]", R"({"b":1,"a":2})", R"({"a":1,"a":2})", R"({"a":{"a":1},"b":{"a":1}})",
        R"({"\u0061":1,"a":2})", R"({"k":[{"x":1,"x":2}]})", "[1,]", R"({"a":1,})", "[1 2]", R"({"a" 1})",
        "[\n  1 ,\t2\r\n]", "{ \"a\" : [ true , null ] , \"b\" : \"x\" }", "nul", "tru", "[", "{", "\"open",
        // Escapes and floats as the writer writes them, and spelled otherwise.
        R"({"a\u0001":1,"a\u0001":2})", R"({"\n":1,"\u000a":2})", R"({"\u000a":1,"\n":2})",
        R"(["\u001f","\u00e9","\u000A","\u001F","\u0008","\u0020"])", R"({"k":"\b\f\r\t\\\"\/"})",
        "[1.5,-0.0,1e+20,1e-7,0.001,100.0,1E+20,1e20,1.0e2,0.10,1e+16,1234567890123456789,123456789012345678]",
        "[1.5x]", "[1.5e]", "[-]", "[-01]", "[00]",
        "[0.5,0.00001,0.000001,0.0,-0.0,1.10,123456789012345.5,1234567890123456.5,0.000012345678901234]",
        "[9999999999999999.0,0.1234567890123456,100000000000000000.0,1e+16,1e-5,0.00010]",
    };
    // A repeat past the first few keys of one object, and an object without one.
    std::string many = "{";
    for (int i = 0; i < 40; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    values.push_back(many + "}");
    values.push_back(many + ",\"k3\":0}");
    // Escapes and multi-byte characters at every place around the eight-byte steps of the scanner.
    for (std::size_t at = 0; at < 20; ++at) {
        for (const std::string piece : {"\\n", "\\\"", "\\u00e9", "\xC3\xA9", "\xE2\x82", "\x01"}) {
            std::string text(24, 'x');
            text.insert(at, piece);
            values.push_back("\"" + text + "\"");
            values.push_back("{\"" + text + "\":1,\"" + text + "\":2}");
        }
    }
    // Nesting at the limit and one past it (the record itself is one level).
    for (int depth : {126, 127, 128}) values.push_back(std::string(depth, '[') + std::string(depth, ']'));

    for (const auto& v : values) {
        expect_readers_agree(manifest_with("{\"p\":" + v + "}"));
        expect_readers_agree(manifest_with("{\"p\":1}", ",\"references\":{\"r\":" + v + "}"));
        expect_readers_agree(manifest_with("{}", ",\"metadata\":{\"m\" : " + v + " }"));
    }
}

TEST(ManifestJsonForms, MapsOrderAndFoldTheirKeys) {
    for (const std::string props : {
             R"({})", R"({"b":1,"a":2})", R"({"a":1,"a":2})", R"({"b":1,"a":2,"b":3,"a":4,"c":5})",
             R"({"\u00e9":1,"z":2,"é":3})", R"({"":0," ":1})", R"({"a":1,"a":[1,2],"a":{"x":null}})",
         }) {
        expect_readers_agree(manifest_with(props));
        expect_readers_agree(manifest_with("{}", ",\"metadata\":" + props));
    }
    // An empty metadata map is left out; one whose keys fold to one entry is kept.
    expect_readers_agree(manifest_with("{}", R"(,"metadata":{})"));
    expect_readers_agree(R"(["kiv://r/x/a","A","x",2,null,{"b":[1],"a":"t"},{},{"r":1},null,{"m":1}])");
}

TEST(ManifestJsonForms, KeptValuesReplaceAndInsertInOrder) {
    auto m = json_manifest_from_json(manifest_with(R"({"b":1,"d":2})"));
    ASSERT_TRUE(m.has_value());
    m->properties.insert_or_assign("c", "[3]");
    m->properties.insert_or_assign("b", "\"x\"");
    m->properties.insert_or_assign("a", "{}");
    m->properties.insert_or_assign("e", "null");
    EXPECT_EQ(manifest_to_json(*m),
              R"({"id":"kiv://r/character/a","name":"A","entity_type":"character","version":1,)"
              R"("properties":{"a":{},"b":"x","c":[3],"d":2,"e":null},"representations":{},"references":{}})");
}

TEST(ManifestJsonForms, ValueTextsAsTheValueFormWritesThem) {
    for (const char* text : {"calm", "1", "-1", "1.5", ".inf", "-.nan", "~", "", "true", "2024-01-01", "[1, {a: 2}]",
                             "{1: a, '1': b}", "{b: 1, a: 2}", "!tag x", "!!str 5", "{x: !t [1]}", "{[1]: 2}",
                             "{.nan: 1}", "{1.5: x, true: y, -3: z}", "\"caf\xC3\xA9\\n\""}) {
        SCOPED_TRACE(text);
        const auto value = kiv::yaml::value_from_text(text);
        auto want = yaml_to_json_value(value);
        auto got = open_value_json(value);
        ASSERT_EQ(got.has_value(), want.has_value());
        if (want) EXPECT_EQ(*got, kiv::json::write(*want));
        else EXPECT_EQ(got.error().message(), want.error().message());
    }
}
