/*
 * Checks the manifest model's text forms and its file round trips: the YAML writer's exact output
 * and field order, the JSON writer and reader with their error messages, the content hash, and
 * writing and reading files on disk. Most tests build a manifest with Manifest::create, set fields
 * and entries on it, and compare the writer's text with a literal. They then read that text back
 * and expect a manifest equal to the one written. The file tests share a fixture that makes a
 * fresh directory under /tmp for each test and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json/writer.hpp"
#include "core/model/blake3.hpp"
#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/text/unicode.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::model::ErrorKind;
using kiv::model::Manifest;
using kiv::model::Principal;
using kiv::model::Provenance;
using kiv::model::Representation;
using kiv::yaml::Mapping;
using kiv::yaml::Sequence;
using kiv::yaml::Value;

// Builds the manifest used by the worked example and the file tests, with every section holding
// something. The property "home" is the string "true", so the writer must quote it to keep it from
// reading back as a boolean. The representation hash is "blake3:" followed by 64 hex digits, the
// length of a BLAKE3 digest in hex.
Manifest mira() {
    Manifest m = Manifest::create("demo", "character", "mira", "Mira");
    m.version = 3;
    // Only owners are set; the empty maintainers and publishers lists do not appear in the
    // expected YAML.
    m.principals = Principal{{"alice"}, {}, {}};
    m.set_property("traits", Value(Sequence{Value("brave"), Value("curious")}));
    m.set_property("home", Value("true"));
    m.set_property("age", Value(12));
    // The uri and tier are left empty, and the expected text shows neither key under the
    // representation.
    m.set_representation("portrait", Representation{"blake3:" + std::string(64, 'a'), "png", {}, {}});
    Provenance p;
    p.model = "m1";
    // The parse result is unwrapped with value(), so a text this parser refused would throw here
    // rather than fail an expectation.
    p.created_at = kiv::model::parse_rfc3339("2024-05-01T12:00:00Z").value();
    m.provenance = p;
    return m;
}

// The properties were set as traits, home, age but are written as age, home, traits, so the
// property map writes its keys sorted. Metadata was never set and has no line, while the empty
// references map still prints as {}.
TEST(Manifest, WorkedExampleText) {
    EXPECT_EQ(mira().to_yaml().value(),
              "id: kiv://demo/character/mira\n"
              "name: Mira\n"
              "entity_type: character\n"
              "version: 3\n"
              "principals:\n"
              "  owners:\n"
              "  - alice\n"
              "properties:\n"
              "  age: 12\n"
              "  home: 'true'\n"
              "  traits:\n"
              "  - brave\n"
              "  - curious\n"
              "representations:\n"
              "  portrait:\n"
              "    hash: blake3:" + std::string(64, 'a') + "\n"
              "    format: png\n"
              "references: {}\n"
              "provenance:\n"
              "  model: m1\n"
              "  created_at: 2024-05-01T12:00:00Z\n");
}

// Separates three states for the writers: an unset optional record is left out, a record that is
// set but empty is written, and the three maps are written even when empty.
TEST(Manifest, OmissionsAndEmptyRecords) {
    Manifest m = Manifest::create("demo", "character", "x", "X");
    const std::string fresh =
        "id: kiv://demo/character/x\nname: X\nentity_type: character\nversion: 0\n"
        "properties: {}\nrepresentations: {}\nreferences: {}\n";
    EXPECT_EQ(m.to_yaml().value(), fresh);
    EXPECT_EQ(kiv::model::manifest_to_json(m).value(),
              R"({"id":"kiv://demo/character/x","name":"X","entity_type":"character","version":0,)"
              R"("properties":{},"representations":{},"references":{}})");

    // Setting empty records makes them present. The principals record then keeps an "owners: []"
    // line while its other empty lists vanish, and provenance prints as {}.
    m.principals = Principal{};
    m.provenance = Provenance{};
    EXPECT_EQ(m.to_yaml().value(),
              "id: kiv://demo/character/x\nname: X\nentity_type: character\nversion: 0\n"
              "principals:\n  owners: []\nproperties: {}\nrepresentations: {}\nreferences: {}\nprovenance: {}\n");
    // Reading the text back must give an equal manifest, so the reader has to keep "provenance:
    // {}" as a set record rather than as an unset one.
    EXPECT_EQ(Manifest::from_yaml(m.to_yaml().value()).value(), m);
    EXPECT_NE(kiv::model::manifest_to_json(m).value().find(R"("principals":{"owners":[]})"), std::string::npos);
    EXPECT_NE(kiv::model::manifest_to_json(m).value().find(R"("provenance":{})"), std::string::npos);

    // Every optional part present, in declaration order.
    m.principals = Principal{{"o"}, {"m"}, {"p"}};
    Provenance p;
    p.model = "m";
    p.prompt_hash = "h";
    p.seed = "7";
    // The parameters are given with b first, yet both the YAML and the JSON forms must list a
    // before b.
    p.parameters = {{"b", "2"}, {"a", "1"}};
    p.derived_from = "d";
    // Seconds and nanoseconds: 500000000 ns is half a second and is written as ".500" in the
    // expected time.
    p.created_at = kiv::model::Timestamp{1714564800, 500000000};
    m.provenance = p;
    m.set_representation("r", Representation{"h", "png", "u", "hero"});
    // A value with a line break is written as a literal block scalar "|-", which strips the final
    // line break, so "a\nb" reads back exactly.
    m.metadata["note"] = Value("a\nb");
    // The seed "7" is written quoted, '7', because a plain 7 would read back as an integer and the
    // round trip would fail.
    EXPECT_EQ(m.to_yaml().value(),
              "id: kiv://demo/character/x\nname: X\nentity_type: character\nversion: 0\n"
              "principals:\n  owners:\n  - o\n  maintainers:\n  - m\n  publishers:\n  - p\n"
              "properties: {}\nrepresentations:\n  r:\n    hash: h\n    format: png\n    uri: u\n    tier: hero\n"
              "references: {}\n"
              "provenance:\n  model: m\n  prompt_hash: h\n  seed: '7'\n  parameters:\n    a: '1'\n    b: '2'\n"
              "  derived_from: d\n  created_at: 2024-05-01T12:00:00.500Z\n"
              "metadata:\n  note: |-\n    a\n    b\n");
    EXPECT_EQ(Manifest::from_yaml(m.to_yaml().value()).value(), m);
    // The same manifest must also survive a JSON round trip, timestamp fraction and parameter
    // order included.
    EXPECT_EQ(kiv::model::manifest_from_json(kiv::model::manifest_to_json(m).value()).value(), m);
}

// The type "world" makes the identifier end in the repository name and drops the given id.
// "World", which differs only in case, is kept as written. Nothing in the identifier is escaped or
// checked: an empty repository gives three slashes, and a slash or a space in the id passes
// through unchanged.
TEST(Manifest, CreateMakesTheIdentifier) {
    struct {
        const char* repo;
        const char* type;
        const char* id;
        const char* want;
    } cases[] = {
        {"demo", "world", "anything", "kiv://demo/world/demo"},
        {"demo", "World", "anything", "kiv://demo/World/anything"},
        {"", "character", "x", "kiv:///character/x"},
        {"r", "t", "a/b c", "kiv://r/t/a/b c"},
    };
    for (const auto& c : cases) {
        Manifest m = Manifest::create(c.repo, c.type, c.id, "n");
        EXPECT_EQ(m.id, c.want);
        // A fresh manifest starts at version 0 with both optional records unset.
        EXPECT_EQ(m.version, 0u);
        EXPECT_FALSE(m.principals || m.provenance);
    }
}

// The same properties set in opposite orders give the same hash, because the property map writes
// its keys sorted. The hash is "blake3:" (7 characters) plus 64 hex digits, 71 in all, taken over
// the YAML text.
TEST(Manifest, ContentHashCoversTheTextOnly) {
    Manifest a = Manifest::create("r", "t", "i", "n");
    Manifest b = a;
    a.set_property("b", Value(1));
    a.set_property("a", Value(2));
    b.set_property("a", Value(2));
    b.set_property("b", Value(1));
    const std::string ha = a.content_hash().value();
    EXPECT_EQ(ha, b.content_hash().value());
    EXPECT_EQ(ha.size(), 71u);
    EXPECT_EQ(ha, "blake3:" + kiv::model::blake3_hex(a.to_yaml().value()));

    // The order inside a nested mapping is part of the text.
    Mapping xy, yx;
    xy.insert_or_assign(Value("x"), Value(1));
    xy.insert_or_assign(Value("y"), Value(2));
    yx.insert_or_assign(Value("y"), Value(2));
    yx.insert_or_assign(Value("x"), Value(1));
    // Both manifests now differ only in the entry order of the nested mapping under "m".
    a.set_property("m", Value(xy));
    b.set_property("m", Value(yx));
    EXPECT_NE(a.content_hash().value(), b.content_hash().value());
}

// JSON keys must be strings, so the JSON writer writes scalar keys as their text: true, 7, 1e20
// and 0.5. A non-finite float value becomes null, and a tagged value becomes a one-entry object
// keyed by its tag.
TEST(Manifest, JsonValueConversions) {
    Manifest m = Manifest::create("r", "t", "i", "n");
    Mapping keys;
    keys.insert_or_assign(Value(true), Value(1));
    keys.insert_or_assign(Value(7), Value(-2));
    keys.insert_or_assign(Value(1e20), Value(1e20));
    keys.insert_or_assign(Value(0.5), Value(std::numeric_limits<double>::infinity()));
    keys.insert_or_assign(Value("!"), Value(kiv::yaml::Tagged{"!ref", Value("x")}));
    m.set_property("k", Value(keys));
    EXPECT_NE(kiv::model::manifest_to_json(m).value().find(
                  R"("k":{"true":1,"7":-2,"1e20":1e+20,"0.5":null,"!":{"!ref":"x"}})"),
              std::string::npos);

    // Each bad key is placed in a mapping inside a sequence inside a reference, so the check must
    // reach keys through nesting and through the references map as well as through properties.
    struct {
        Value key;
        const char* message;
    } bad[] = {
        {Value(), "key must be a string"},
        {Value(Sequence{}), "key must be a string"},
        {Value(std::nan("")), "float key must be finite (got NaN or +/-inf)"},
        {Value(-std::numeric_limits<double>::infinity()), "float key must be finite (got NaN or +/-inf)"},
    };
    for (const auto& c : bad) {
        Mapping inner;
        inner.insert_or_assign(c.key, Value(1));
        Manifest n = Manifest::create("r", "t", "i", "n");
        n.add_reference("x", Value(Sequence{Value(inner)}));
        // manifest_to_json reports the bare message, while to_json_value below prefixes it with
        // "manifest validation error: ".
        auto text = kiv::model::manifest_to_json(n);
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error().message(), c.message);
        auto value = n.to_json_value();
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().message(), std::string("manifest validation error: ") + c.message);
        EXPECT_TRUE(n.to_yaml().has_value());  // the YAML form has no such limit
    }
}

// A column counts from 1 and names the last byte read, or 0 when nothing was read. For "{}" the
// missing id is noticed at the closing brace, which is column 2. Field names are matched by case,
// so "ID" and "Name" are ignored as unknown fields.
TEST(Manifest, JsonReaderMessages) {
    // The three required fields take 37 bytes. In "{" + head + "}x", the x is therefore byte 40,
    // the column the trailing-characters message gives.
    const std::string head = R"("id":"a","name":"b","entity_type":"c")";
    struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}", "missing field `id` at line 1 column 2"},
        {R"({"id":"a","entity_type":"c"})", "missing field `name` at line 1 column 28"},
        {R"({"ID":"a","Name":"b","entity_type":"c","name":"n"})", "missing field `id` at line 1 column 50"},
        {R"(["a","b"])", "invalid length 2, expected struct Manifest with 10 elements at line 1 column 9"},
        {"5", "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
        {R"({"id":1})", "invalid type: integer `1`, expected a string at line 1 column 7"},
        {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        {"{" + head + R"(,"version":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 51"},
        {"{" + head + R"(,"version":"3"})", "invalid type: string \"3\", expected u64 at line 1 column 52"},
        {"{" + head + R"(,"properties":null})", "invalid type: null, expected a map at line 1 column 56"},
        {"{" + head + R"(,"principals":{"owners":"x"}})",
         "invalid type: string \"x\", expected a sequence at line 1 column 65"},
        {"{" + head + R"(,"principals":"null"})",
         "invalid type: string \"null\", expected struct Principal at line 1 column 58"},
        {"{" + head + R"(,"provenance":{"seed":7}})", "invalid type: integer `7`, expected a string at line 1 column 61"},
        {"{" + head + R"(,"provenance":{"parameters":{"a":1}}})",
         "invalid type: integer `1`, expected a string at line 1 column 72"},
        {"{" + head + R"(,"provenance":{"created_at":"yesterday"}})",
         "input contains invalid characters at line 1 column 77"},
        {"{" + head + R"(,"provenance":{"created_at":5}})",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 67"},
        {"{" + head + R"(,"representations":{"r":{"hash":"h"}}})",
         "missing field `format` at line 1 column 74"},
        {"{" + head + R"(,"representations":{"r":{"format":"png"}}})",
         "missing field `hash` at line 1 column 78"},
        {"{" + head + R"(,"representations":{"r":["h"]}})",
         "invalid length 1, expected struct Representation with 4 elements at line 1 column 67"},
        {"{" + head + R"(,"properties":{"x":{"a":1,"a":2}}})",
         "duplicate entry with key \"a\" at line 1 column 67"},
        // Placed like a duplicate field: past the white space after the key, before the colon.
        {"{" + head + R"(,"properties":{"x":{"a":1,"a" :2}}})",
         "duplicate entry with key \"a\" at line 1 column 68"},
        {"{" + head + "}x", "trailing characters at line 1 column 40"},
    };
    // Each text is streamed into the failure output, so a wrong message shows which input caused
    // it.
    for (const auto& c : cases) {
        auto m = kiv::model::manifest_from_json(c.text);
        ASSERT_FALSE(m.has_value()) << c.text;
        EXPECT_EQ(m.error().message(), c.message) << c.text;
    }
}

// Each sample goes in as the version, which must be an integer, so both readers fail with a type
// error that quotes the string.
TEST(Manifest, BothReadersQuoteTextsInMessagesAlike) {
    // Control and format characters, separators and spaces other than U+0020 are shown by number,
    // whichever reader met the text.
    const std::string texts[] = {"a\tb", "\xC2\xA0", "\xE2\x80\xA8", "\xEF\xBB\xBF", "\xC2\x85", "\xE2\x80\x8B",
                                 "\xE3\x80\x80", "q\"\\", "\xC3\xA9"};
    for (const std::string& t : texts) {
        auto from_json = kiv::model::manifest_from_json(R"({"id":"a","name":"b","entity_type":"c","version":)" +
                                                        kiv::json::quote(t) + "}");
        ASSERT_FALSE(from_json.has_value());
        // In YAML as a double-quoted scalar with escapes, so no character is taken for a line break.
        std::string yaml_text = "id: a\nname: b\nentity_type: c\nversion: \"";
        for (std::size_t i = 0; i < t.size();) {
            const kiv::text::Decoded d = kiv::text::decode_one(std::string_view(t).substr(i));
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(d.code_point));
            yaml_text += buf;
            i += d.length;
        }
        yaml_text += "\"\n";
        auto from_yaml = Manifest::from_yaml(yaml_text);
        ASSERT_FALSE(from_yaml.has_value()) << yaml_text;
        // Cuts out the part from "string " up to ", expected", so the two readers' messages
        // compare without their location text. If either marker is missing, the whole message is
        // returned and the comparison fails with the full message shown.
        auto quoted = [](const std::string& message) {
            std::size_t from = message.find("string ");
            std::size_t to = message.find(", expected");
            return from == std::string::npos || to == std::string::npos ? message : message.substr(from, to - from);
        };
        EXPECT_EQ(quoted(from_json.error().message()), "string " + kiv::text::quote_in_message(t));
        EXPECT_EQ(quoted(from_yaml.error().message()), "string " + kiv::text::quote_in_message(t));
    }
}

// The JSON reader takes null for an optional record as unset and skips unknown fields whatever
// their value. A repeated key directly in properties is accepted with the last value kept, unlike
// a repeat inside a value, which the messages test shows refused. An integer up to the u64 maximum
// is kept exactly.
TEST(Manifest, JsonReaderAcceptsDefaultsNullsAndArrays) {
    auto m = kiv::model::manifest_from_json(
        R"({"id":"a","name":"b","entity_type":"c","principals":null,"extra":[1,{"x":2}],)"
        R"("properties":{"x":1,"x":{"y":[true,null,-3,1.5,18446744073709551615]}},)"
        R"("provenance":{"created_at":"2024-05-01T14:00:00+02:00"}})");
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(m->version, 0u);
    EXPECT_FALSE(m->principals);
    // The +02:00 offset is converted to UTC, so 14:00 local becomes 12:00Z.
    EXPECT_EQ(kiv::model::format_rfc3339_z(*m->provenance->created_at), "2024-05-01T12:00:00Z");
    EXPECT_EQ(kiv::model::manifest_to_json(*m).value(),
              R"({"id":"a","name":"b","entity_type":"c","version":0,)"
              R"("properties":{"x":{"y":[true,null,-3,1.5,18446744073709551615]}},"representations":{},)"
              R"("references":{},"provenance":{"created_at":"2024-05-01T12:00:00Z"}})");

    // The array form takes fields by position: id, name, entity_type, version, principals. Five
    // elements are accepted here, while the two-element array in the messages test is refused.
    auto arr = kiv::model::manifest_from_json(R"(["a","b","c",7,{"owners":["o"]}])");
    ASSERT_TRUE(arr.has_value()) << arr.error().message();
    EXPECT_EQ(arr->version, 7u);
    EXPECT_EQ(arr->principals->owners, std::vector<std::string>{"o"});
}

class ManifestFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so tmpl then holds the created path; an ASSERT in
        // SetUp stops the test before it uses an unset dir.
        char tmpl[] = "/tmp/kiv-manifest-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        ::chmod(dir.c_str(), 0755);
        fs::remove_all(dir);
    }
    static std::string slurp(const fs::path& p) {
        // Reads in binary mode so the bytes compare exactly with the writer's text.
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir;
};

TEST_F(ManifestFiles, WriteCreatesDirectoriesAndReadsBack) {
    Manifest m = mira();
    // The length argument keeps the NUL byte that a C string would stop at, so the value holds a
    // NUL, a tab and both quote characters.
    m.set_property("odd", Value(std::string("x\0y\t'\"", 6)));
    // Neither "a" nor "a/b" exists yet, so to_file must create the parent directories.
    const fs::path target = dir / "a" / "b" / "mira.yaml";
    ASSERT_TRUE(m.to_file(target.string()).has_value());
    EXPECT_EQ(slurp(target), m.to_yaml().value());
    EXPECT_EQ(Manifest::from_file(target.string()).value(), m);
    // Nothing but the target is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ManifestFiles, WriteTakesANameAtTheLengthLimit) {
    // 250 characters plus ".yaml" make a 255-byte name, the usual limit for a single name on Linux
    // file systems.
    const fs::path target = dir / (std::string(250, 'n') + ".yaml");
    Manifest m = mira();
    ASSERT_TRUE(m.to_file(target.string()).has_value());
    EXPECT_EQ(Manifest::from_file(target.string()).value(), m);
}

TEST_F(ManifestFiles, RewriteKeepsPermissionsAndSymlinks) {
    const fs::path real = dir / "real.yaml";
    const fs::path link = dir / "link.yaml";
    Manifest m = mira();
    ASSERT_TRUE(m.to_file(real.string()).has_value());
    ::chmod(real.c_str(), 0640);
    // The link target is relative and so resolves against the link's own directory.
    fs::create_symlink("real.yaml", link);
    m.version = 4;
    // Writing through the link must update real.yaml, leave the link a symlink and keep the 0640
    // mode.
    ASSERT_TRUE(m.to_file(link.string()).has_value());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Manifest::from_file(real.string()).value().version, 4u);
    struct stat st;
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ManifestFiles, Failures) {
    Manifest m = mira();
    std::ofstream(dir / "plain") << "x";
    fs::create_directory(dir / "sub");
    std::ofstream(dir / "bad.yaml") << "id: [";
    std::ofstream(dir / "latin1.yaml") << "id: \xE9";

    // The parent "plain" is a regular file, so creating it as a directory fails with EEXIST (17),
    // and the message names that parent rather than the target.
    auto under_file = m.to_file((dir / "plain" / "m.yaml").string());
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().message(), "I/O error: " + (dir / "plain").string() + ": File exists (os error 17)");

    const std::string sub = (dir / "sub").string();
    // Writing onto a directory is a write error naming the target, with EISDIR (21), and not a
    // plain I/O error.
    auto onto_dir = m.to_file(sub);
    ASSERT_FALSE(onto_dir);
    EXPECT_EQ(onto_dir.error().message(),
              "manifest write error for '" + sub + "': Is a directory (os error 21)");

    // The length argument keeps the NUL byte inside the name, so both writing and reading must
    // refuse it before calling the system.
    auto nul = m.to_file(std::string("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message(), "I/O error: file name contained an unexpected NUL byte");
    EXPECT_EQ(Manifest::from_file(std::string("a\0b", 3)).error().kind(), ErrorKind::Io);

    auto missing = Manifest::from_file((dir / "none.yaml").string());
    ASSERT_FALSE(missing);
    // A missing file's message carries no path, unlike the directory and UTF-8 cases below.
    EXPECT_EQ(missing.error().message(), "I/O error: No such file or directory (os error 2)");

    EXPECT_EQ(Manifest::from_file(sub).error().message(), "I/O error: " + sub + ": Is a directory (os error 21)");
    // The single byte 0xE9 has no continuation bytes after it, so the file is not valid UTF-8.
    EXPECT_EQ(Manifest::from_file((dir / "latin1.yaml").string()).error().message(),
              "I/O error: " + (dir / "latin1.yaml").string() + ": stream did not contain valid UTF-8");

    const std::string bad = (dir / "bad.yaml").string();
    auto parse = Manifest::from_file(bad);
    ASSERT_FALSE(parse);
    EXPECT_EQ(parse.error().kind(), ErrorKind::ManifestParse);
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the prefix.
    EXPECT_EQ(parse.error().message().rfind("manifest parse error for '" + bad + "': ", 0), 0u);

    // The root user passes permission checks, so the read-only directory would not block the write
    // there.
    if (::geteuid() != 0) {
        ::chmod(dir.c_str(), 0555);
        auto denied = m.to_file((dir / "new.yaml").string());
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error().kind(), ErrorKind::ManifestWrite);
    }
}

// An empty text is reported as a missing id, and "<string>" stands in the place of a file name.
TEST(Manifest, FromYamlWrapsTheReaderMessage) {
    auto empty = Manifest::from_yaml("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "manifest parse error for '<string>': missing field `id`");
    // The YAML reader takes the number 42 as the string name, 0x10 as the hex version 16, and the
    // seed 7 as a string, each of which is then written back quoted or in decimal.
    auto m = Manifest::from_yaml("id: a\nname: 42\nentity_type: c\nversion: 0x10\nprovenance:\n  seed: 7\n");
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(m->name, "42");
    EXPECT_EQ(m->version, 16u);
    EXPECT_EQ(m->to_yaml().value(),
              "id: a\nname: '42'\nentity_type: c\nversion: 16\nproperties: {}\nrepresentations: {}\n"
              "references: {}\nprovenance:\n  seed: '7'\n");
}

}  // namespace
