#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "core/model/manifest.hpp"
#include "core/yaml/reader.hpp"
#include "core/resolve/resolver.hpp"
#include "tests/core/scripted_backend.hpp"
#include "tests/core/vesk_test_support.hpp"

namespace fs = std::filesystem;
using kiv::model::ErrorKind;
using kiv::model::KivError;
using kiv::model::Manifest;
using kiv::resolve::ResolveOptions;
using kiv::resolve::Resolver;
using kiv::test::Script;
using kiv::test::ScriptedBackend;
using kiv::test::read_text;
using kiv::test::write_text;

namespace {

// A repository.yaml that exists but does not parse: no default branch, so a resolver without a backend
// reads the working files.
constexpr const char* kUnparsable = "id: [unclosed\n";

std::string no_backend_reason(const std::string& selector) {
    return "cannot resolve " + selector +
           ": no version-control backend is configured. Configure one with 'kiv backend configure' to use "
           "branch/commit selectors.";
}

class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override { base_ = kiv::test::make_temp_dir(); }
    void TearDown() override { fs::remove_all(base_); }

    // A repository whose repository.yaml is `world_text`, or the world manifest naming `default_branch`.
    void make_repo(const std::string& name, const std::optional<std::string>& world_text = std::nullopt,
                   const std::optional<std::string>& default_branch = std::string("main")) {
        if (world_text) {
            write_text(fs::path(base_) / name / "repository.yaml", *world_text);
            return;
        }
        Manifest world = Manifest::create(name, "world", name, name + " Repository");
        if (default_branch) {
            kiv::yaml::Mapping kiv_entry;
            kiv_entry.insert_or_assign(kiv::yaml::Value("default_branch"), kiv::yaml::Value(*default_branch));
            world.metadata.insert_or_assign("kiv", kiv::yaml::Value(std::move(kiv_entry)));
        }
        write_text(fs::path(base_) / name / "repository.yaml", *world.to_yaml());
    }

    // An entity manifest with the given properties (YAML text per key), as its YAML text.
    static std::string entity_yaml(const std::string& repo, const std::string& type, const std::string& id,
                                   const std::vector<std::pair<std::string, std::string>>& properties,
                                   const std::vector<std::pair<std::string, std::string>>& references = {}) {
        Manifest m = Manifest::create(repo, type, id, id);
        m.version = 1;
        for (const auto& [k, v] : properties) m.set_property(k, kiv::yaml::value_from_text(v));
        for (const auto& [k, v] : references) m.add_reference(k, kiv::yaml::value_from_text(v));
        return *m.to_yaml();
    }

    void write_entity(const std::string& repo, const std::string& type, const std::string& id,
                      const std::vector<std::pair<std::string, std::string>>& properties,
                      const std::vector<std::pair<std::string, std::string>>& references = {}) {
        write_text(fs::path(base_) / repo / type / (id + ".yaml"), entity_yaml(repo, type, id, properties, references));
    }

    // A resolver whose backends answer from `script`.
    Resolver scripted(Script& script, std::optional<std::string> fallback = std::nullopt) const {
        return Resolver(
            base_,
            [&script] {
                ++script.made;
                return std::unique_ptr<kiv::repo::VcsBackend>(std::make_unique<ScriptedBackend>(script));
            },
            true, std::move(fallback));
    }
    // A resolver without version control; its factory must never run.
    Resolver unversioned() const {
        return Resolver(base_, [] () -> std::unique_ptr<kiv::repo::VcsBackend> {
            ADD_FAILURE() << "backend made without version control";
            return nullptr;
        }, false);
    }

    std::string base_;
};

std::string numbered(std::string prefix, int i) {
    prefix += std::to_string(i);
    return prefix;
}

std::string manifest_property(const kiv::resolve::ResolveResult& r, const std::string& key) {
    const auto& props = r.manifest().properties;
    auto it = props.find(key);
    if (it == props.end()) return "<absent>";
    return kiv::json::write(*kiv::model::yaml_to_json_value(it->second));
}

}  // namespace

TEST(ResolverNormalizeTest, PrefixesTextsWithoutTheScheme) {
    const std::pair<std::string, std::string> cases[] = {
        {"r/character/piper", "kiv://r/character/piper"},
        {"//r/character/piper", "kiv://r/character/piper"},
        {"kiv://r/t/i", "kiv://r/t/i"},
        {"kiv://", "kiv://"},
        {"KIV://r/t/i", "kiv://KIV://r/t/i"},
        {"kiv:/r/t/i", "kiv://kiv:/r/t/i"},
        {" kiv://r/t/i", "kiv:// kiv://r/t/i"},
        {"", "kiv://"},
        {"///", "kiv://"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(kiv::resolve::normalize_uri_text(in), out) << in;
}

TEST_F(ResolverTest, RulesChooseTheRevisionInOrder) {
    make_repo("dev-repo", std::nullopt, std::string("dev"));
    make_repo("main-repo", std::nullopt, std::nullopt);  // no kiv entry: the resolver stores "main"
    make_repo("broken", std::string(kUnparsable));
    struct Case {
        std::string repo;
        ResolveOptions options;
        std::optional<std::string> fallback;
        std::vector<std::string> calls;  // backend calls after the first
        std::string error;               // empty: success, reading piper at the last call's revision
    };
    auto opts = [](std::optional<std::string> branch, std::optional<std::string> commit) {
        ResolveOptions o;
        o.branch = std::move(branch);
        o.commit = std::move(commit);
        return o;
    };
    const std::string piper = "read_file_at_ref character/piper.yaml ";
    const Case cases[] = {
        {"dev-repo", opts("b", "c"), {}, {piper + "c"}, ""},
        {"dev-repo", opts("b", std::nullopt), {}, {"resolve_branch_head b", piper + "head-b"}, ""},
        {"dev-repo", opts(std::nullopt, std::nullopt), {}, {"resolve_branch_head dev", piper + "head-dev"}, ""},
        {"main-repo", opts(std::nullopt, std::nullopt), {}, {"resolve_branch_head main", piper + "head-main"}, ""},
        {"broken", opts(std::nullopt, std::nullopt), {}, {}, KivError::no_ref_selected().message()},
        {"broken", opts(std::nullopt, std::nullopt), "b", {"resolve_branch_head b", piper + "head-b"}, ""},
        {"dev-repo", opts("gone", std::nullopt), {}, {"resolve_branch_head gone"},
         "VCS error: no commits found on branch 'gone'"},
        {"dev-repo", opts(std::nullopt, "nope"), {}, {piper + "nope"}, "VCS error: no file character/piper.yaml"},
    };
    for (const auto& c : cases) {
        Script s;
        s.heads = {{"b", "head-b"}, {"dev", "head-dev"}, {"main", "head-main"}};
        for (const char* rev : {"c", "head-b", "head-dev", "head-main"})
            s.files[{"character/piper.yaml", rev}] = entity_yaml(c.repo, "character", "piper", {{"rev", rev}});
        auto got = scripted(s, c.fallback).resolve("kiv://" + c.repo + "/character/piper", c.options);
        const std::string label = c.repo + " " + c.options.debug_form();
        EXPECT_EQ(s.made, 1) << label;
        EXPECT_EQ(s.calls, c.calls) << label;
        if (c.error.empty()) {
            ASSERT_TRUE(got.has_value()) << label << ": " << got.error().message();
            ASSERT_TRUE(got->is_manifest());
            const std::string rev = c.calls.back().substr(piper.size());
            EXPECT_EQ(manifest_property(*got, "rev"), "\"" + rev + "\"") << label;
        } else {
            ASSERT_FALSE(got.has_value()) << label;
            EXPECT_EQ(got.error().message(), c.error) << label;
        }
    }
    // The default branch was stored where repository.yaml lacked one.
    EXPECT_NE(read_text(fs::path(base_) / "main-repo" / "repository.yaml").find("default_branch: main"),
              std::string::npos);
}

TEST_F(ResolverTest, WithoutBackendSelectorsFailAndOnlyTheWorkingTreeIsRead) {
    make_repo("tale");
    make_repo("bare", std::nullopt, std::nullopt);
    make_repo("broken", std::string(kUnparsable));
    write_entity("broken", "character", "piper", {{"age", "12"}});
    write_entity("tale", "character", "piper", {{"age", "12"}});
    struct Case {
        std::string uri;
        ResolveOptions options;
        std::string error;  // empty: the working file is read
    };
    ResolveOptions commit, branch, none;
    commit.commit = "c1";
    commit.branch = "b";
    branch.branch = "b";
    const Case cases[] = {
        {"kiv://tale/character/piper", commit,
         KivError::resolve_failed("kiv://tale/character/piper", no_backend_reason("at commit 'c1'")).message()},
        {"kiv://tale/character/piper#x", branch,
         KivError::resolve_failed("kiv://tale/character/piper#x", no_backend_reason("at branch 'b'")).message()},
        {"kiv://tale/character/piper", none,
         KivError::resolve_failed("kiv://tale/character/piper", no_backend_reason("at default branch 'main'"))
             .message()},
        {"kiv://bare/character/piper", none,
         KivError::resolve_failed("kiv://bare/character/piper", no_backend_reason("at default branch 'main'"))
             .message()},
        {"kiv://broken/character/piper", none, ""},
    };
    for (const auto& c : cases) {
        auto got = unversioned().resolve(c.uri, c.options);
        if (c.error.empty()) {
            ASSERT_TRUE(got.has_value()) << c.uri << ": " << got.error().message();
            EXPECT_EQ(manifest_property(*got, "age"), "12");
        } else {
            ASSERT_FALSE(got.has_value()) << c.uri;
            EXPECT_EQ(got.error().kind(), ErrorKind::ResolveFailed);
            EXPECT_EQ(got.error().message(), c.error);
        }
    }
    EXPECT_NE(read_text(fs::path(base_) / "bare" / "repository.yaml").find("default_branch: main"), std::string::npos);
    EXPECT_EQ(read_text(fs::path(base_) / "broken" / "repository.yaml"), kUnparsable);
}

TEST_F(ResolverTest, ErrorsComeInTheirOrder) {
    make_repo("broken", std::string(kUnparsable));
    write_text(fs::path(base_) / "notrepo" / "character" / "piper.yaml", entity_yaml("notrepo", "character", "piper", {}));
    struct Case {
        std::string uri;
        bool factory_ran;
        std::string error;
    };
    const std::string missing = (fs::path(base_) / "missing").string();
    const Case cases[] = {
        {"kiv://r/t", false,
         "invalid KIV URI 'kiv://r/t': expected at least 3 path segments (repository/entity_type/entity_id), got 2"},
        {"../etc/passwd", false, "invalid KIV URI 'kiv://../etc/passwd': path segment '..' is not allowed"},
        {"kiv://missing/character/piper", true, "repository not found at '" + missing + "'"},
        {"kiv://notrepo/character/piper", true,
         "repository not found at '" + (fs::path(base_) / "notrepo").string() + "'"},
        {"kiv://broken/character/piper", true, KivError::no_ref_selected().message()},
    };
    for (const auto& c : cases) {
        Script s;
        auto got = scripted(s).resolve(c.uri, {});
        ASSERT_FALSE(got.has_value()) << c.uri;
        EXPECT_EQ(got.error().message(), c.error) << c.uri;
        EXPECT_EQ(s.made, c.factory_ran ? 1 : 0) << c.uri;
        EXPECT_TRUE(s.calls.empty()) << c.uri;
    }
    // Without a backend a missing working file is the manifest reader's error.
    auto missing_entity = unversioned().resolve("broken/character/nobody", {});
    ASSERT_FALSE(missing_entity.has_value());
    EXPECT_EQ(missing_entity.error().kind(), ErrorKind::Io) << missing_entity.error().message();
}

TEST_F(ResolverTest, QueriesSelectValuesAsJson) {
    make_repo("broken", std::string(kUnparsable));
    write_entity("broken", "character", "piper",
                 {{"age", "12"}, {"traits", "[brave, curious]"}, {"title", "'007'"}, {"mark", "!sigil {x: 1}"},
                  {"far", ".inf"}, {"ratio", "0.5"}, {"text", "\"line\\nbreak \\\"q\\\"\""}});
    struct Case {
        std::string uri;
        std::optional<std::string> path;
        std::string json;  // the selected value's compact JSON, or the error message
        bool ok;
    };
    const std::string id = "kiv://broken/character/piper";
    const Case cases[] = {
        {id + "#properties.age", std::nullopt, "12", true},
        {id + "#name", std::nullopt, "\"piper\"", true},
        {id + "#properties.traits", std::nullopt, "[\"brave\",\"curious\"]", true},
        {id + "#properties.traits.+1", std::nullopt, "\"curious\"", true},
        {id + "#properties.title", std::nullopt, "\"007\"", true},
        {id + "#properties.mark", std::nullopt, "{\"!sigil\":{\"x\":1}}", true},
        {id + "#properties.far", std::nullopt, "null", true},
        {id + "#properties.ratio", std::nullopt, "0.5", true},
        {id + "#properties.text", std::nullopt, "\"line\\nbreak \\\"q\\\"\"", true},
        {id + "#properties.age", "version", "1", true},  // the path option wins over the fragment
        {id, "properties", "{\"age\":12,\"far\":null,\"mark\":{\"!sigil\":{\"x\":1}},\"ratio\":0.5,"
                           "\"text\":\"line\\nbreak \\\"q\\\"\",\"title\":\"007\",\"traits\":[\"brave\",\"curious\"]}",
         true},
        {id + "#properties.traits.2", std::nullopt,
         "query path not found: 'properties.traits.2' in manifest '" + id + "'", false},
        {id + "#properties.mark.x", std::nullopt,
         "query path not found: 'properties.mark.x' in manifest '" + id + "'", false},
        {id, "", "invalid query path: 'query path cannot be empty'", false},
        {id, "properties..age", "invalid query path: 'empty segment at position 1 in path 'properties..age''", false},
    };
    for (const auto& c : cases) {
        ResolveOptions o;
        o.path = c.path;
        auto got = unversioned().resolve(c.uri, o);
        const std::string label = c.uri + " " + c.path.value_or("-");
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << label << ": " << got.error().message();
            ASSERT_TRUE(got->is_value()) << label;
            EXPECT_EQ(kiv::json::write(got->value()), c.json) << label;
        } else {
            ASSERT_FALSE(got.has_value()) << label;
            EXPECT_EQ(got.error().message(), c.json) << label;
        }
    }
    // query(): the value, or the whole manifest as JSON for a path that selects it all... never here,
    // since the query path is always given; an empty one is refused.
    auto q = unversioned().query("broken/character/piper#ignored", "properties.age");
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(kiv::json::write(*q), "12");
}

TEST_F(ResolverTest, ProvenanceOptions) {
    make_repo("tale");
    make_repo("broken", std::string(kUnparsable));
    write_entity("broken", "character", "piper", {});
    const std::string piper = entity_yaml("tale", "character", "piper", {{"n", "1"}});
    struct Case {
        std::string uri;
        bool versioned;
        bool provenance, include_blobs, recursive;
        std::string error;  // empty: an envelope at head-main
    };
    const Case cases[] = {
        {"tale/character/piper", true, true, false, false, ""},
        {"tale/character/piper", true, false, true, false, ""},
        {"tale/character/piper", true, true, false, true, ""},
        {"tale/character/piper", true, false, true, true, ""},
        {"tale/character/piper#properties.n", true, true, false, false,
         "provenance envelopes are only supported for full manifest resolution, not subtree query 'properties.n'"},
        {"broken/character/piper", false, true, false, false, KivError::no_vcs_backend("provenance").message()},
    };
    for (const auto& c : cases) {
        Script s;
        s.heads = {{"main", "head-main"}};
        s.files[{"character/piper.yaml", "head-main"}] = piper;
        s.metadata[{"character/piper.yaml", "head-main"}] = std::optional<kiv::repo::FileMetadata>(
            kiv::repo::FileMetadata{{"kiv.provenance.prompt.address", "p1"}});
        s.blobs["p1"] = "prompt text";
        ResolveOptions o;
        o.provenance = c.provenance;
        o.include_blobs = c.include_blobs;
        o.recursive = c.recursive;
        auto got = c.versioned ? scripted(s).resolve(c.uri, o) : unversioned().resolve(c.uri, o);
        if (!c.error.empty()) {
            ASSERT_FALSE(got.has_value()) << c.uri;
            EXPECT_EQ(got.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.uri << ": " << got.error().message();
        ASSERT_TRUE(got->is_envelope());
        const auto& env = got->envelope();
        EXPECT_EQ(env.provenance.revision, "head-main");
        ASSERT_EQ(env.provenance.files.size(), 1u);
        EXPECT_EQ(env.provenance.files[0].blobs.size(), c.include_blobs ? 1u : 0u);
        EXPECT_EQ(env.manifest.properties.at("n"), kiv::yaml::Value(1));
    }
    // The query with provenance fails after the manifest was read.
    Script s;
    s.heads = {{"main", "head-main"}};
    s.files[{"character/piper.yaml", "head-main"}] = piper;
    ResolveOptions o;
    o.provenance = true;
    o.path = "name";
    ASSERT_FALSE(scripted(s).resolve("tale/character/piper", o).has_value());
    EXPECT_EQ(s.calls, (std::vector<std::string>{"resolve_branch_head main",
                                                 "read_file_at_ref character/piper.yaml head-main"}));
    // query() turns an envelope into its JSON form; only reachable with options the module never sets.
}

TEST_F(ResolverTest, RecursionMergesNestedPropertiesOnce) {
    make_repo("r", std::string(kUnparsable));
    make_repo("other", std::string(kUnparsable));
    write_entity("r", "character", "hero",
                 {{"home", "kiv://r/location/town"}, {"name_note", "hero's own"}, {"shared", "hero"}},
                 {{"places", "[kiv://r/location/town, kiv://r/location/town]"}});
    write_entity("r", "location", "town", {{"population", "300"}, {"shared", "town"}});
    ResolveOptions o;
    o.recursive = true;

    auto got = unversioned().resolve("kiv://r/character/hero", o);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    const Manifest& m = got->manifest();
    EXPECT_EQ(m.id, "kiv://r/character/hero");
    EXPECT_EQ(manifest_property(*got, "population"), "300");
    EXPECT_EQ(manifest_property(*got, "shared"), "\"town\"");  // the nested one replaces
    EXPECT_EQ(manifest_property(*got, "home"), "\"kiv://r/location/town\"");
    EXPECT_EQ(m.references.size(), 1u);

    // max_depth 0: the plain single result.
    o.max_depth = 0;
    auto flat = unversioned().resolve("kiv://r/character/hero", o);
    ASSERT_TRUE(flat.has_value());
    EXPECT_EQ(manifest_property(*flat, "population"), "<absent>");
    EXPECT_EQ(manifest_property(*flat, "shared"), "\"hero\"");

    // Not recursive without the flag.
    auto plain = unversioned().resolve("kiv://r/character/hero", {});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(manifest_property(*plain, "population"), "<absent>");
}

TEST_F(ResolverTest, RecursionMergesInSortOrderAcrossRepositories) {
    make_repo("r", std::string(kUnparsable));
    make_repo("s", std::string(kUnparsable));
    // Sorted: kiv://r/thing/a, kiv://r/thing/b, kiv://s/thing/c; each later one overwrites "who".
    write_entity("r", "thing", "root",
                 {{"z", "kiv://s/thing/c"}, {"list", "[kiv://r/thing/b, {deep: kiv://r/thing/a}]"},
                  {"skip_key", "{kiv://r/thing/key: 1}"}, {"tag", "!t kiv://r/thing/tagged"},
                  {"upper", "KIV://r/thing/a"}, {"frag", "kiv://r/thing/a#properties.who"}});
    write_entity("r", "thing", "a", {{"who", "a"}, {"from_a", "1"}});
    write_entity("r", "thing", "b", {{"who", "b"}});
    write_entity("s", "thing", "c", {{"who", "c"}});
    ResolveOptions o;
    o.recursive = true;
    auto got = unversioned().resolve("r/thing/root", o);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(manifest_property(*got, "who"), "\"c\"");
    EXPECT_EQ(manifest_property(*got, "from_a"), "1");

    std::vector<std::string> found;
    Resolver::extract_uris_from_yaml_value(*kiv::yaml::read_value("[kiv://x/y/z, {k: [kiv://a/b/c]}, kiv:/no, !t kiv://t/t/t, {kiv://k/k/k: 1}, 5]"), found);
    EXPECT_EQ(found, (std::vector<std::string>{"kiv://x/y/z", "kiv://a/b/c"}));
}

TEST_F(ResolverTest, RecursionStopsAtCyclesAndDepth) {
    make_repo("r", std::string(kUnparsable));
    write_entity("r", "t", "a", {{"next", "kiv://r/t/b"}, {"a_prop", "1"}});
    write_entity("r", "t", "b", {{"next", "kiv://r/t/a"}, {"b_prop", "2"}});
    // A chain c0 -> c1 -> ... -> c14, each with its own property p0 ... p14.
    for (int i = 0; i < 15; ++i) {
        std::vector<std::pair<std::string, std::string>> props = {{numbered("p", i), "1"}};
        if (i < 14) props.push_back({"next", numbered("kiv://r/chain/c", i + 1)});
        write_entity("r", "chain", numbered("c", i), props);
    }
    ResolveOptions o;
    o.recursive = true;

    auto cycle = unversioned().resolve("r/t/a", o);
    ASSERT_TRUE(cycle.has_value()) << cycle.error().message();
    EXPECT_EQ(manifest_property(*cycle, "a_prop"), "1");
    EXPECT_EQ(manifest_property(*cycle, "b_prop"), "2");
    // b was resolved with a's properties merged into it (a's second visit does not recurse), and those
    // replace a's own.
    EXPECT_EQ(manifest_property(*cycle, "next"), "\"kiv://r/t/b\"");

    struct Case {
        std::optional<std::uint64_t> max_depth;
        int deepest;  // the last chain property merged into c0
    };
    // At the limit a URI still resolves, only without following its own references.
    const Case cases[] = {{std::nullopt, 10}, {0, 0}, {1, 1}, {3, 3}, {100, 14}};
    for (const auto& c : cases) {
        o.max_depth = c.max_depth;
        auto chain = unversioned().resolve("r/chain/c0", o);
        ASSERT_TRUE(chain.has_value()) << chain.error().message();
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(manifest_property(*chain, numbered("p", i)), i <= c.deepest ? "1" : "<absent>")
                << "max_depth " << c.max_depth.value_or(99) << " p" << i;
    }
}

TEST_F(ResolverTest, NestedFailuresAreWrappedOncePerLevel) {
    make_repo("r", std::string(kUnparsable));
    write_entity("r", "t", "top", {{"x", "kiv://r/t/mid"}});
    write_entity("r", "t", "mid", {{"y", "kiv://r/t/missing"}});
    write_entity("r", "t", "short", {{"y", "kiv://r/t"}});
    write_entity("r", "t", "elsewhere", {{"y", "kiv://nowhere/t/i"}});
    ResolveOptions o;
    o.recursive = true;

    auto missing = unversioned().resolve("kiv://r/t/top", o);
    ASSERT_FALSE(missing.has_value());
    auto inner = unversioned().resolve("kiv://r/t/missing", {});
    ASSERT_FALSE(inner.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::Other);
    EXPECT_EQ(missing.error().message(),
              "failed to resolve nested URI 'kiv://r/t/mid' while resolving 'kiv://r/t/top': "
              "failed to resolve nested URI 'kiv://r/t/missing' while resolving 'kiv://r/t/mid': " +
                  inner.error().message());

    auto short_uri = unversioned().resolve("kiv://r/t/short", o);
    ASSERT_FALSE(short_uri.has_value());
    EXPECT_EQ(short_uri.error().kind(), ErrorKind::InvalidUri);
    EXPECT_EQ(short_uri.error().message(),
              "invalid KIV URI 'kiv://r/t': expected at least 3 path segments (repository/entity_type/entity_id), got 2");

    auto elsewhere = unversioned().resolve("kiv://r/t/elsewhere", o);
    ASSERT_FALSE(elsewhere.has_value());
    EXPECT_EQ(elsewhere.error().message(),
              "failed to resolve nested URI 'kiv://nowhere/t/i' while resolving 'kiv://r/t/elsewhere': "
              "repository not found at '" + (fs::path(base_) / "nowhere").string() + "'");
}

TEST_F(ResolverTest, NestedResolutionsUseTheSameRevision) {
    make_repo("tale");
    Script s;
    s.files[{"character/hero.yaml", "c9"}] = entity_yaml("tale", "character", "hero", {{"home", "kiv://tale/location/town"}});
    s.files[{"location/town.yaml", "c9"}] = entity_yaml("tale", "location", "town", {{"population", "300"}});
    ResolveOptions o;
    o.recursive = true;
    o.commit = "c9";
    auto got = scripted(s).resolve("tale/character/hero", o);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(manifest_property(*got, "population"), "300");
    EXPECT_EQ(s.made, 2);  // a new backend per resolution
    EXPECT_EQ(s.calls, (std::vector<std::string>{"read_file_at_ref character/hero.yaml c9",
                                                 "read_file_at_ref location/town.yaml c9"}));
}

TEST_F(ResolverTest, ListsRepositoriesInByteOrder) {
    make_repo("b", std::string(kUnparsable));
    make_repo("a", std::string(kUnparsable));
    make_repo(".hidden", std::string(kUnparsable));
    make_repo("Z", std::string(kUnparsable));
    fs::create_directories(fs::path(base_) / "c");
    write_text(fs::path(base_) / "d", "file");
    fs::create_directories(fs::path(base_) / "e" / "repository.yaml");  // a directory counts as present
    fs::create_directory_symlink(fs::path(base_) / "a", fs::path(base_) / "link");
    fs::create_symlink(fs::path(base_) / "d", fs::path(base_) / "file-link");
    fs::create_symlink(fs::path(base_) / "gone", fs::path(base_) / "dangling");
    write_text(fs::path(base_) / "bad\xff" / "repository.yaml", "x");
    auto got = unversioned().list_repositories();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (std::vector<std::string>{".hidden", "Z", "a", "b", "e", "link"}));

    auto missing = Resolver(base_ + "/nope", nullptr, false).list_repositories();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "I/O error: No such file or directory (os error 2)");
    auto empty = Resolver(base_ + "/c", nullptr, false).list_repositories();
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST_F(ResolverTest, VersionControlIsConfiguredByTheBaseDirectorysProviderFile) {
    EXPECT_FALSE(Resolver::create(base_, kiv::repo::ServerStart::Never).vcs_configured());
    write_text(fs::path(base_) / "provider.toml", "provider_type = \"local\"\n");
    EXPECT_TRUE(Resolver::create(base_, kiv::repo::ServerStart::Never).vcs_configured());
    write_text(fs::path(base_) / "provider.toml", "[provider]\nprovider_type = \"local\"\n");
    EXPECT_FALSE(Resolver::create(base_, kiv::repo::ServerStart::Never).vcs_configured());
}
