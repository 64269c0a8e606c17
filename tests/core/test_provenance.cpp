/*
 * Tests how provenance is resolved and written as JSON. representation_path turns a manifest path
 * and a representation URI into a repository path, or into an error. build_provenance_file asks
 * the backend for one file's metadata, condenses it and may fetch its blobs. build_envelope runs
 * that for the manifest and for each representation. Each test fills a Script with metadata keyed
 * by path and revision, and with blobs keyed by address, then wraps it in a ScriptedBackend. The
 * backend records every call into the Script's calls, and it sees entries added to the Script
 * after it was built, which the long-address case relies on.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "core/resolve/provenance.hpp"
#include "tests/core/scripted_backend.hpp"

using kiv::model::ErrorKind;
using kiv::model::KivError;
using kiv::model::Manifest;
using kiv::model::Representation;
using kiv::repo::FileMetadata;
using kiv::resolve::build_envelope;
using kiv::resolve::build_provenance_file;
using kiv::resolve::cut_on_char_boundary;
using kiv::resolve::ProvenanceFileRef;
using kiv::resolve::representation_path;
using kiv::test::Script;
using kiv::test::ScriptedBackend;

namespace {

// kRoot is passed to every build call. kRev is the revision that appears in every expected call
// string and in the envelope's "revision".
const std::string kRoot = "/repos/tale";
const std::string kRev = "r7";

// Expected message for an absolute path or a "//host" URI.
std::string must_be_relative(const std::string& uri) {
    return "invalid query path: 'representation URI must be relative for provenance lookup: " + uri + "'";
}
// Expected message for any URI with a ".." component. "a/../b.png" is refused too, though it would
// stay inside, so ".." is rejected rather than resolved.
std::string unsafe(const std::string& uri) {
    return "invalid query path: 'unsafe representation URI for provenance lookup: " + uri + "'";
}

// The manifest used with the path "character/piper.yaml", so its relative URIs resolve under
// "character/".
Manifest piper() {
    return Manifest::create("tale", "character", "piper", "Piper");
}

// envelope_json_value can fail (see the last test), so a failure here is recorded before the value
// is written.
std::string envelope_text(const kiv::resolve::ResolveEnvelope& e) {
    auto v = kiv::resolve::envelope_json_value(e);
    EXPECT_TRUE(v.has_value());
    return kiv::json::write(*v);
}

// provenance_file_json_value has no failure path, so it is written directly.
std::string file_text(const kiv::resolve::ResolveProvenanceFile& f) {
    return kiv::json::write(kiv::resolve::provenance_file_json_value(f));
}

}  // namespace

TEST(ProvenanceTest, RepresentationPathsStayInsideTheRepository) {
    // A Case has an empty error exactly when success is expected. There, a nullopt path means the
    // URI yields no repository path: a URL, or no URI at all.
    struct Case {
        std::string manifest_path;
        std::optional<std::string> uri;
        std::optional<std::string> path;  // expected path
        std::string error;                // expected message otherwise
    };
    const Case cases[] = {
        {"character/piper.yaml", std::nullopt, std::nullopt, ""},
        {"character/piper.yaml", "https://cdn.example/front.png", std::nullopt, ""},
        {"character/piper.yaml", "blake3://abc", std::nullopt, ""},
        {"character/piper.yaml", "../x://y", std::nullopt, ""},  // a URL anywhere wins over its components
        {"character/piper.yaml", "./images/front.png", "character/images/front.png", ""},
        {"character/piper.yaml", "./a/./b.png", "character/a/b.png", ""},
        {"character/piper.yaml", "a//b/", "character/a/b", ""},
        {"character/piper.yaml", "front.png", "character/front.png", ""},
        {"character/sub/piper.yaml", "x.png", "character/sub/x.png", ""},
        {"repository.yaml", "images/map.png", "images/map.png", ""},
        {"repository.yaml", "", "", ""},
        {"character/piper.yaml", "/etc/passwd", std::nullopt, must_be_relative("/etc/passwd")},
        {"character/piper.yaml", "//host/x", std::nullopt, must_be_relative("//host/x")},
        {"character/piper.yaml", "../x.png", std::nullopt, unsafe("../x.png")},
        {"character/piper.yaml", "a/../b.png", std::nullopt, unsafe("a/../b.png")},
        {"repository.yaml", "..", std::nullopt, unsafe("..")},
        {"repository.yaml", "images/../../../etc/passwd", std::nullopt, unsafe("images/../../../etc/passwd")},
    };
    for (const auto& c : cases) {
        auto got = representation_path(c.manifest_path, c.uri);
        const std::string label = c.manifest_path + " " + c.uri.value_or("<none>");
        if (!c.error.empty()) {
            ASSERT_FALSE(got.has_value()) << label;
            EXPECT_EQ(got.error().kind(), ErrorKind::InvalidQueryPath) << label;
            EXPECT_EQ(got.error().message(), c.error) << label;
        } else {
            // got.error() is only evaluated when the assertion fails, that is, when got holds an
            // error.
            ASSERT_TRUE(got.has_value()) << label << ": " << got.error().message();
            EXPECT_EQ(*got, c.path) << label;
        }
    }
}

TEST(ProvenanceTest, EnvelopeListsTheManifestThenRepresentationsInLabelOrder) {
    Script s;
    // Metadata is keyed by the resolved repository path, not by the URI. The keys "z" and "a" are
    // inserted out of order to test sorting.
    s.metadata[{"character/piper.yaml", kRev}] = std::optional<FileMetadata>(FileMetadata{{"kiv.model", "m1"}});
    s.metadata[{"character/images/front.png", kRev}] =
        std::optional<FileMetadata>(FileMetadata{{"z", "last"}, {"a", "first"}});
    ScriptedBackend backend(s);

    Manifest m = piper();
    // The labels are inserted in the order web, front, bare, and the envelope lists them bare,
    // front, web. "web" has only a URL and "bare" has no URI, so neither has a path, no metadata
    // is asked for them, and both show "none".
    m.set_representation("web", Representation{"blake3:w", "png", "https://cdn/x.png", "hero"});
    m.set_representation("front", Representation{"blake3:f", "png", "./images/front.png", std::nullopt});
    m.set_representation("bare", Representation{"blake3:b", "glb", std::nullopt, std::nullopt});

    // The trailing flag is false here, and the expected JSON has no "blobs" keys.
    auto env = build_envelope(kRoot, &backend, m, "character/piper.yaml", kRev, false);
    ASSERT_TRUE(env.has_value()) << env.error().message();
    EXPECT_EQ(env->manifest, m);
    const std::string manifest_json = kiv::json::write(*m.to_json_value());
    // The manifest entry comes first, then the representations sorted by label. The provenance
    // object lists "a" before "z" whatever the insertion order.
    EXPECT_EQ(envelope_text(*env),
              "{\"manifest\":" + manifest_json +
                  ",\"provenance\":{\"revision\":\"r7\",\"files\":["
                  "{\"role\":\"manifest\",\"path\":\"character/piper.yaml\",\"provenance\":{\"kiv.model\":\"m1\"}},"
                  "{\"role\":\"representation\",\"name\":\"bare\",\"hash\":\"blake3:b\",\"format\":\"glb\","
                  "\"provenance\":\"none\"},"
                  "{\"role\":\"representation\",\"name\":\"front\",\"path\":\"character/images/front.png\","
                  "\"uri\":\"./images/front.png\",\"hash\":\"blake3:f\",\"format\":\"png\","
                  "\"provenance\":{\"a\":\"first\",\"z\":\"last\"}},"
                  "{\"role\":\"representation\",\"name\":\"web\",\"uri\":\"https://cdn/x.png\","
                  "\"hash\":\"blake3:w\",\"format\":\"png\",\"provenance\":\"none\"}]}}");
    // Only files with a path are asked about.
    EXPECT_EQ(s.calls, (std::vector<std::string>{"file_metadata_at_ref character/piper.yaml r7",
                                                 "file_metadata_at_ref character/images/front.png r7"}));
}

TEST(ProvenanceTest, WorldManifestWithoutRepresentationsHasOneFile) {
    // The Script is empty, so the only file, the manifest, has no metadata and shows "none".
    Script s;
    ScriptedBackend backend(s);
    Manifest world = Manifest::create("tale", "world", "tale", "tale Repository");
    auto env = build_envelope(kRoot, &backend, world, "repository.yaml", kRev, true);
    ASSERT_TRUE(env.has_value());
    ASSERT_EQ(env->provenance.files.size(), 1u);
    EXPECT_EQ(file_text(env->provenance.files[0]),
              R"({"role":"manifest","path":"repository.yaml","provenance":"none"})");
}

TEST(ProvenanceTest, AnyFailingFileFailsTheWholeEnvelope) {
    struct Case {
        std::string uri;
        bool metadata_fails;
        std::string message;
    };
    // In every case "a" is built from "fine.png" and succeeds, yet one failing representation
    // still fails the whole envelope. For "ok.png" the scripted metadata error for
    // "character/ok.png" surfaces with its "VCS error: " prefix.
    const Case cases[] = {
        {"/abs.png", false, must_be_relative("/abs.png")},
        {"../../outside.png", false, unsafe("../../outside.png")},
        {"ok.png", true, "VCS error: metadata exploded"},
    };
    for (const auto& c : cases) {
        Script s;
        if (c.metadata_fails) s.metadata[{"character/ok.png", kRev}] = std::unexpected(KivError::vcs("metadata exploded"));
        ScriptedBackend backend(s);
        Manifest m = piper();
        m.set_representation("a", Representation{"h", "png", "fine.png", std::nullopt});
        m.set_representation("b", Representation{"h", "png", c.uri, std::nullopt});
        auto env = build_envelope(kRoot, &backend, m, "character/piper.yaml", kRev, false);
        ASSERT_FALSE(env.has_value()) << c.uri;
        EXPECT_EQ(env.error().message(), c.message);
    }
}

TEST(ProvenanceTest, MetadataIsCondensedByValueLength) {
    struct Case {
        std::optional<FileMetadata> metadata;
        std::string provenance;  // JSON text
    };
    // 256 bytes is the largest value kept. 257 bytes is dropped.
    const std::string v256(256, 'v');
    const std::string v257(257, 'v');
    // A missing or empty map is "none". So is a map whose every value is over 256 bytes. Keys are
    // sorted by byte, so "B" comes before "a". Quotes and newlines are escaped in the JSON text.
    const Case cases[] = {
        {std::nullopt, "\"none\""},
        {FileMetadata{}, "\"none\""},
        {FileMetadata{{"a", v257}, {"b", v257 + "x"}}, "\"none\""},
        {FileMetadata{{"long", v257}, {"edge", v256}, {"B", ""}, {"a", "1"}},
         "{\"B\":\"\",\"a\":\"1\",\"edge\":\"" + v256 + "\"}"},
        {FileMetadata{{"q", "say \"hi\"\n"}}, R"({"q":"say \"hi\"\n"})"},
    };
    for (const auto& c : cases) {
        Script s;
        s.metadata[{"t/i.yaml", kRev}] = c.metadata;
        ScriptedBackend backend(s);
        // The final true or false decides whether blob contents are fetched. Here only condensing
        // is tested, so it is false.
        auto f = build_provenance_file(kRoot, &backend, kRev, ProvenanceFileRef{"manifest", {}, "t/i.yaml", {}, {}, {}},
                                       false);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(kiv::json::write(f->provenance), c.provenance);
    }
}

TEST(ProvenanceTest, BlobsAreCutOnACharacterBoundary) {
    struct Case {
        std::string text;
        std::size_t included;
        bool truncated;
    };
    const std::string a12000(12000, 'a');
    // The cut keeps at most kBlobContentLimit bytes, and these cases fix that at 12000, without
    // splitting a UTF-8 sequence. 11999 'a' plus the 2-byte é is 12001 bytes, so the cut falls
    // back to 11999. 11998 plus é is exactly 12000 and is kept whole. 11996 plus a 4-byte emoji
    // fills 12000, and the "tail" after it is cut.
    const Case cases[] = {
        {"", 0, false},
        {"short", 5, false},
        {a12000, 12000, false},
        {a12000 + "a", 12000, true},
        {std::string(11999, 'a') + "\xC3\xA9", 11999, true},         // é straddles the limit
        {std::string(11998, 'a') + "\xC3\xA9", 12000, false},        // é ends exactly on it
        {std::string(11997, 'a') + "\xF0\x9F\x98\x80", 11997, true},  // a 4-byte emoji over it
        {std::string(11996, 'a') + "\xF0\x9F\x98\x80" + "tail", 12000, true},
        {std::string(50000, 'x'), 12000, true},
    };
    for (const auto& c : cases) {
        Script s;
        // The key "kiv.provenance.prompt.address" names the blob's address. Its content appears
        // under "prompt" in blobs.
        s.metadata[{"t/i.yaml", kRev}] =
            std::optional<FileMetadata>(FileMetadata{{"kiv.provenance.prompt.address", "blob:p"}});
        s.blobs["blob:p"] = c.text;
        ScriptedBackend backend(s);
        auto f = build_provenance_file(kRoot, &backend, kRev, ProvenanceFileRef{"manifest", {}, "t/i.yaml", {}, {}, {}},
                                       true);
        ASSERT_TRUE(f.has_value());
        const auto& blob = f->blobs.at("prompt");
        EXPECT_EQ(blob.address, "blob:p");
        EXPECT_EQ(blob.content, c.text.substr(0, c.included));
        EXPECT_EQ(blob.included_bytes, c.included);
        // original_bytes is always the full blob size, whatever was included.
        EXPECT_EQ(blob.original_bytes, c.text.size());
        EXPECT_EQ(blob.truncated, c.truncated);
        // The standalone cut gives the same length as the one built into build_provenance_file.
        EXPECT_EQ(cut_on_char_boundary(c.text, kiv::resolve::kBlobContentLimit).size(), c.included);
    }
}

TEST(ProvenanceTest, BlobsFollowTheMetadataKeys) {
    // Each "kiv.provenance.<name>.address" key yields a blob named <name>. "kiv.model" is not an
    // address key, so it yields none.
    const FileMetadata all{{"kiv.provenance.run.address", "blob:r"},
                           {"kiv.provenance.parameters.address", "blob:x"},
                           {"kiv.provenance.prompt.address", "blob:p"},
                           {"kiv.model", "m1"}};
    Script s;
    s.metadata[{"t/i.yaml", kRev}] = std::optional<FileMetadata>(all);
    s.metadata[{"t/run-only.yaml", kRev}] =
        std::optional<FileMetadata>(FileMetadata{{"kiv.provenance.run.address", "blob:r"}});
    s.blobs = {{"blob:p", "P"}, {"blob:r", "R"}, {"blob:x", "X"}};
    ScriptedBackend backend(s);
    auto ref = [](const char* path) { return ProvenanceFileRef{"manifest", {}, std::string(path), {}, {}, {}}; };

    auto with = build_provenance_file(kRoot, &backend, kRev, ref("t/i.yaml"), true);
    ASSERT_TRUE(with.has_value());
    // Fetched in the order prompt, run, parameters; written in key order.
    EXPECT_EQ(s.calls, (std::vector<std::string>{"file_metadata_at_ref t/i.yaml r7", "read_provenance_blob blob:p",
                                                 "read_provenance_blob blob:r", "read_provenance_blob blob:x"}));
    EXPECT_EQ(file_text(*with),
              "{\"role\":\"manifest\",\"path\":\"t/i.yaml\",\"provenance\":{\"kiv.model\":\"m1\","
              "\"kiv.provenance.parameters.address\":\"blob:x\",\"kiv.provenance.prompt.address\":\"blob:p\","
              "\"kiv.provenance.run.address\":\"blob:r\"},\"blobs\":{"
              "\"parameters\":{\"address\":\"blob:x\",\"content\":\"X\",\"truncated\":false,\"original_bytes\":1,"
              "\"included_bytes\":1},"
              "\"prompt\":{\"address\":\"blob:p\",\"content\":\"P\",\"truncated\":false,\"original_bytes\":1,"
              "\"included_bytes\":1},"
              "\"run\":{\"address\":\"blob:r\",\"content\":\"R\",\"truncated\":false,\"original_bytes\":1,"
              "\"included_bytes\":1}}}");

    // The call log is cleared so that only this build's calls are counted.
    s.calls.clear();
    auto without = build_provenance_file(kRoot, &backend, kRev, ref("t/i.yaml"), false);
    ASSERT_TRUE(without.has_value());
    EXPECT_TRUE(without->blobs.empty());
    // Without blobs, only the metadata lookup is made.
    EXPECT_EQ(s.calls.size(), 1u);

    auto one = build_provenance_file(kRoot, &backend, kRev, ref("t/run-only.yaml"), true);
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->blobs.size(), 1u);
    EXPECT_TRUE(one->blobs.contains("run"));

    // Requested, but the file has no metadata: nothing fetched, no "blobs" key.
    s.calls.clear();
    // A path missing from the Script's metadata gets "none", and no blob is fetched.
    auto none = build_provenance_file(kRoot, &backend, kRev, ref("t/unknown.yaml"), true);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(file_text(*none), R"({"role":"manifest","path":"t/unknown.yaml","provenance":"none"})");
    EXPECT_EQ(s.calls, (std::vector<std::string>{"file_metadata_at_ref t/unknown.yaml r7"}));

    // A long address is dropped from the condensed provenance but still fetched.
    const std::string long_address = "blob:" + std::string(300, 'L');
    s.metadata[{"t/long.yaml", kRev}] =
        std::optional<FileMetadata>(FileMetadata{{"kiv.provenance.prompt.address", long_address}});
    s.blobs[long_address] = "long";
    // Fetching reads the full metadata, so the blob is still found although its address is
    // condensed away.
    auto long_one = build_provenance_file(kRoot, &backend, kRev, ref("t/long.yaml"), true);
    ASSERT_TRUE(long_one.has_value());
    EXPECT_EQ(kiv::json::write(long_one->provenance), "\"none\"");
    EXPECT_EQ(long_one->blobs.at("prompt").content, "long");
}

TEST(ProvenanceTest, BackendFailuresAndMissingBackend) {
    Script s;
    s.metadata[{"t/i.yaml", kRev}] =
        std::optional<FileMetadata>(FileMetadata{{"kiv.provenance.prompt.address", "blob:gone"}});
    s.metadata[{"t/bad.yaml", kRev}] = std::unexpected(KivError::vcs("failed to parse vesk file metadata: x"));
    ScriptedBackend backend(s);
    auto ref = [](const char* path) { return ProvenanceFileRef{"manifest", {}, std::string(path), {}, {}, {}}; };

    // A blob address with no scripted content fails the whole file with the backend's error.
    auto blob = build_provenance_file(kRoot, &backend, kRev, ref("t/i.yaml"), true);
    ASSERT_FALSE(blob.has_value());
    EXPECT_EQ(blob.error().message(), "VCS error: no blob blob:gone");

    auto meta = build_provenance_file(kRoot, &backend, kRev, ref("t/bad.yaml"), false);
    ASSERT_FALSE(meta.has_value());
    EXPECT_EQ(meta.error().message(), "VCS error: failed to parse vesk file metadata: x");

    // Without a backend, both functions return no_vcs_backend("provenance").
    auto none = build_provenance_file(kRoot, nullptr, kRev, ref("t/i.yaml"), false);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), KivError::no_vcs_backend("provenance"));
    auto env = build_envelope(kRoot, nullptr, piper(), "character/piper.yaml", kRev, false);
    ASSERT_FALSE(env.has_value());
    EXPECT_EQ(env.error(), KivError::no_vcs_backend("provenance"));
}

TEST(ProvenanceTest, EnvelopeJsonFailsWhereTheManifestCannotBeWritten) {
    Manifest m = piper();
    kiv::yaml::Mapping bad;
    // The key of this mapping is a sequence. The manifest's JSON form cannot carry such a key, so
    // writing fails.
    bad.insert_or_assign(kiv::yaml::Value(kiv::yaml::Sequence{kiv::yaml::Value(1)}), kiv::yaml::Value("x"));
    m.set_property("odd", kiv::yaml::Value(std::move(bad)));
    // The envelope has an empty files list, so the failure can only come from the manifest.
    kiv::resolve::ResolveEnvelope e{m, {kRev, {}}};
    auto v = kiv::resolve::envelope_json_value(e);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().kind(), ErrorKind::Other);
    // The manifest's write error is wrapped in this prefix, and the kind is Other.
    EXPECT_TRUE(v.error().message().starts_with("failed to serialize provenance envelope: ")) << v.error().message();
}
