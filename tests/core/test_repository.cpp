// The repository on disk, driven through a scripted backend that records every call it gets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/model/commit.hpp"
#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/repo/repository.hpp"
#include "core/repo/vesk_remotes.hpp"
#include "core/text/events.hpp"
#include "tests/core/tree_support.hpp"

namespace {

namespace fs = std::filesystem;
using kiv::model::Commit;
using kiv::model::EntityType;
using kiv::model::ErrorKind;
using kiv::model::KivError;
using kiv::model::Manifest;
using kiv::repo::CommitInfo;
using kiv::repo::FileMetadata;
using kiv::repo::Repository;
using kiv::repo::VcsBackend;
namespace commit = kiv::model::commit;

// Shorthand for the std::expected results that both Repository and VcsBackend return.
template <class T>
using Result = std::expected<T, KivError>;

// One recorded call: the operation and its arguments after the root, the root first.
using Call = std::vector<std::string>;

// A backend whose answers are set per test; it records every call in order, so a test can tell which
// operations ran, with what, and that none ran at all.
class ScriptedBackend final : public VcsBackend {
public:
    // Shared between the fixture and every backend it hands out, so a test can script failures
    // after the repository is opened and read the calls afterward. head answers head_hash and
    // resolve_branch_head, file_text answers read_file_at_ref, and log answers log.
    struct Script {
        std::vector<Call> calls;
        std::map<std::string, KivError> failures;  // operation name -> the error it returns
        std::string head = "rev-head";
        // Successful commits take these in order. next_commit moves only on success, so a failed
        // commit takes no id, and a fifth successful commit makes at() throw.
        std::vector<std::string> commit_ids{"rev-1", "rev-2", "rev-3", "rev-4"};
        std::size_t next_commit = 0;
        std::string file_text;
        std::vector<CommitInfo> log;
    };

    explicit ScriptedBackend(std::shared_ptr<Script> s) : s_(std::move(s)) {}

    Result<void> init(const std::string& root) const override { return done(Call{"init", root}); }
    Result<std::string> commit(const std::string& root, const std::string& message,
                               const std::string& author) const override {
        // The call is recorded before the failure check, so a failing commit still appears in
        // calls.
        if (auto f = fail(Call{"commit", root, message, author})) return std::unexpected(*f);
        return s_->commit_ids.at(s_->next_commit++);
    }
    Result<std::string> read_file_at_ref(const std::string& root, const std::string& file,
                                         const std::optional<std::string>& revision) const override {
        if (auto f = fail(Call{"read_file_at_ref", root, file, revision.value_or("<none>")}))
            return std::unexpected(*f);
        return s_->file_text;
    }
    Result<std::vector<CommitInfo>> log(const std::string& root, const std::string& file,
                                        std::uint64_t limit) const override {
        // The limit is recorded as decimal text, so the largest 64-bit value shows up as its full
        // twenty digits.
        if (auto f = fail(Call{"log", root, file, std::to_string(limit)})) return std::unexpected(*f);
        return s_->log;
    }
    Result<void> create_branch(const std::string& root, const std::string& name) const override {
        return done(Call{"create_branch", root, name});
    }
    Result<void> switch_branch(const std::string& root, const std::string& name) const override {
        return done(Call{"switch_branch", root, name});
    }
    Result<std::string> current_branch(const std::string& root) const override {
        if (auto f = fail(Call{"current_branch", root})) return std::unexpected(*f);
        return std::string("main");
    }
    Result<std::string> head_hash(const std::string& root) const override {
        if (auto f = fail(Call{"head_hash", root})) return std::unexpected(*f);
        return s_->head;
    }
    Result<std::string> revert(const std::string& root, const std::string& revision) const override {
        if (auto f = fail(Call{"revert", root, revision})) return std::unexpected(*f);
        // The hash is built from the revision so a caller can see which one arrived: "r1" gives
        // "revert-of-r1".
        return "revert-of-" + revision;
    }
    Result<std::vector<std::string>> list_branches(const std::string& root) const override {
        if (auto f = fail(Call{"list_branches", root})) return std::unexpected(*f);
        return std::vector<std::string>{"main", "dev"};
    }
    Result<std::string> resolve_branch_head(const std::string& root, const std::string& branch) const override {
        if (auto f = fail(Call{"resolve_branch_head", root, branch})) return std::unexpected(*f);
        return s_->head;
    }
    Result<void> add_remote(const std::string& root, const std::string& name, const std::string& url) const override {
        return done(Call{"add_remote", root, name, url});
    }
    Result<void> remove_remote(const std::string& root, const std::string& name) const override {
        return done(Call{"remove_remote", root, name});
    }
    Result<std::vector<std::pair<std::string, std::string>>> list_remotes(const std::string& root) const override {
        if (auto f = fail(Call{"list_remotes", root})) return std::unexpected(*f);
        return std::vector<std::pair<std::string, std::string>>{{"origin", "vesk://h/r"}};
    }
    Result<void> push(const std::string& root, const std::optional<std::string>& remote,
                      const std::optional<std::string>& branch) const override {
        return done(Call{"push", root, remote.value_or("<none>"), branch.value_or("<none>")});
    }
    Result<void> pull(const std::string& root, const std::optional<std::string>& remote,
                      const std::optional<std::string>& branch) const override {
        return done(Call{"pull", root, remote.value_or("<none>"), branch.value_or("<none>")});
    }
    // Not recorded and cannot fail.
    std::string remote_url_base() const override { return "vesk://scripted"; }
    Result<std::optional<FileMetadata>> file_metadata_at_ref(const std::string& root, const std::string& file,
                                                             const std::string& revision) const override {
        if (auto f = fail(Call{"file_metadata_at_ref", root, file, revision})) return std::unexpected(*f);
        // Succeeds with no metadata.
        return std::optional<FileMetadata>();
    }
    Result<std::string> read_provenance_blob(const std::string& root, const std::string& address) const override {
        if (auto f = fail(Call{"read_provenance_blob", root, address})) return std::unexpected(*f);
        return std::string();
    }

private:
    // Records the call, then returns the scripted error for its operation, if any. Every backend
    // method goes through here, so the call list holds failed calls as well as successful ones.
    std::optional<KivError> fail(Call call) const {
        // The operation name is copied out before the call is moved into the list.
        const std::string op = call.front();
        s_->calls.push_back(std::move(call));
        if (auto it = s_->failures.find(op); it != s_->failures.end()) return it->second;
        return std::nullopt;
    }
    // Used by the methods that return nothing but can still be scripted to fail.
    Result<void> done(Call call) const {
        if (auto f = fail(std::move(call))) return std::unexpected(*f);
        return {};
    }
    std::shared_ptr<ScriptedBackend::Script> s_;
};

// The error of a result, or nothing when it succeeded.
template <class T>
std::optional<KivError> err(const Result<T>& r) {
    // Turns a result of any value type into an optional error, so results of different operations
    // fit in one list.
    if (r) return std::nullopt;
    return r.error();
}

// value() throws if try_new refuses the name, so a name the tests rely on cannot be refused
// without notice.
EntityType type(const std::string& t) { return EntityType::try_new(t).value(); }

using kiv::test::plant_file;
using kiv::test::read_bytes;

// Every path below `dir`, relative to it, for "was anything created or removed" checks.
std::set<std::string> tree(const fs::path& dir) {
    // Directories count as well as files, so a newly made empty directory also changes the set.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
    return out;
}

// A sandbox directory holding the repository root "tale"; everything a test does stays inside it.
class RepositoryTest : public ::testing::Test {
protected:
    // mkdtemp gives each test its own directory. root_ names a path inside it that does not exist
    // yet, so init and make create it.
    void SetUp() override {
        char tmpl[] = "/tmp/kiv-repo-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        sandbox_ = tmpl;
        root_ = (sandbox_ / "tale").string();
        script_ = std::make_shared<ScriptedBackend::Script>();
    }
    // The sink is cleared first because test sinks capture locals by reference. Owner permissions
    // go back on the sandbox and the root because some tests lock them, and remove_all cannot
    // clear a locked directory.
    void TearDown() override {
        kiv::text::set_event_sink({});
        fs::permissions(sandbox_, fs::perms::owner_all, fs::perm_options::add);
        if (fs::exists(root_)) fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(sandbox_);
    }

    // Every backend made here shares script_, so calls from all of them land in the same list.
    std::unique_ptr<VcsBackend> backend() { return std::make_unique<ScriptedBackend>(script_); }

    // A repository made without a backend, reopened with the scripted one (or none).
    Repository make(bool with_backend) {
        // Init runs without a backend, so building the repository records no calls; only the
        // reopened repository talks to the scripted backend.
        Repository::init(root_, "tale", nullptr).value();
        return Repository::open(root_, with_backend ? backend() : nullptr).value();
    }

    fs::path sandbox_;
    std::string root_;
    std::shared_ptr<ScriptedBackend::Script> script_;
};

// Init writes repository.yaml holding the world manifest at version 0 with default_branch main. It
// then calls the backend's init and commits with a fixed message under the author "kiv-init".
TEST_F(RepositoryTest, InitWritesTheWorldManifestThenSetsUpAndCommits) {
    auto repo = Repository::init(root_, "tale", backend());
    ASSERT_TRUE(repo.has_value()) << repo.error().message();
    EXPECT_EQ(repo->root(), root_);
    EXPECT_EQ(repo->name(), "tale");
    EXPECT_EQ(read_bytes(fs::path(root_) / "repository.yaml"),
              "id: kiv://tale/world/tale\n"
              "name: tale Repository\n"
              "entity_type: world\n"
              "version: 0\n"
              "properties: {}\n"
              "representations: {}\n"
              "references: {}\n"
              "metadata:\n"
              "  kiv:\n"
              "    default_branch: main\n");
    // init comes before commit, and nothing else is asked of the backend.
    EXPECT_EQ(script_->calls,
              (std::vector<Call>{{"init", root_}, {"commit", root_, "Initialize tale repository", "kiv-init"}}));
    // Nothing besides repository.yaml: no entity-type directory for the world.
    EXPECT_EQ(tree(root_), (std::set<std::string>{"repository.yaml"}));
}

// Init only checks that repository.yaml is there. The hand-edited file is no manifest, yet init
// refuses with "already exists", keeps its bytes and makes no backend call.
TEST_F(RepositoryTest, InitOnAnExistingRepositoryChangesNothing) {
    make(false);
    plant_file(fs::path(root_) / "repository.yaml", "hand: edited\n");
    auto again = Repository::init(root_, "other", backend());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "repository already exists at '" + root_ + "'");
    EXPECT_EQ(read_bytes(fs::path(root_) / "repository.yaml"), "hand: edited\n");
    EXPECT_TRUE(script_->calls.empty());
}

// Init accepts a directory that already holds other files. repository.yaml is written before the
// backend is involved, so when commit fails the file stays and the error surfaces as a VCS error.
TEST_F(RepositoryTest, InitInAnExistingDirectoryAndBackendFailuresKeepTheWrittenFile) {
    fs::create_directories(root_);
    plant_file(fs::path(root_) / "notes.txt", "x");
    script_->failures.emplace("commit", KivError::vcs("boom"));
    auto repo = Repository::init(root_, "tale", backend());
    ASSERT_FALSE(repo.has_value());
    EXPECT_EQ(repo.error().message(), "VCS error: boom");
    EXPECT_TRUE(fs::exists(fs::path(root_) / "repository.yaml"));
    EXPECT_TRUE(fs::exists(fs::path(root_) / "notes.txt"));

    // A failing set-up ends before the first commit.
    fs::remove(fs::path(root_) / "repository.yaml");
    script_->calls.clear();
    script_->failures.clear();
    // This time set-up fails, and the recorded calls show commit is not tried after it.
    script_->failures.emplace("init", KivError::vcs("no server"));
    repo = Repository::init(root_, "tale", backend());
    ASSERT_FALSE(repo.has_value());
    EXPECT_EQ(repo.error().message(), "VCS error: no server");
    EXPECT_EQ(script_->calls, (std::vector<Call>{{"init", root_}}));
}

// open needs only an entry named repository.yaml and returns root() exactly as passed. The name is
// the last component once trailing slashes and "." components are dropped. A root ending in "..",
// or whose last component is the high-byte name, is named "unknown".
TEST_F(RepositoryTest, OpenNeedsRepositoryYamlAndNamesTheRepositoryFromTheRoot) {
    auto missing = Repository::open(root_, backend());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::RepositoryNotFound);
    EXPECT_EQ(missing.error().message(), "repository not found at '" + root_ + "'");

    // Any entry named repository.yaml makes a repository; it is not read.
    fs::create_directories(fs::path(root_) / "repository.yaml");
    // sub must exist for sub/.. to resolve to the sandbox, where a repository.yaml is planted.
    fs::create_directories(sandbox_ / "sub");
    plant_file(sandbox_ / "repository.yaml", "not: a manifest\n");
    const std::string bad_name = (sandbox_ / "\xff\xfe").string();
    plant_file(fs::path(bad_name) / "repository.yaml", "");
    struct Case {
        std::string root;
        std::string name;
    };
    const Case cases[] = {
        {root_, "tale"},
        {root_ + "/", "tale"},
        {root_ + "//.", "tale"},
        {root_ + "/./", "tale"},
        {(sandbox_ / "sub" / "..").string(), "unknown"},
        {bad_name, "unknown"},
    };
    for (const auto& c : cases) {
        // Opened without a backend: existence and naming need none.
        auto repo = Repository::open(c.root, nullptr);
        ASSERT_TRUE(repo.has_value()) << c.root;
        EXPECT_EQ(repo->name(), c.name) << c.root;
        EXPECT_EQ(repo->root(), c.root);
    }
}

// A root or id holding a NUL byte is refused as an I/O error instead of being reported missing.
// Nothing is created and the backend is not called. EntityType accepts a name with a NUL, so
// list_entities is what refuses it.
TEST_F(RepositoryTest, ANulInARootOrIdIsAnIoErrorNotAMissingFile) {
    const std::string nul_message = "I/O error: file name contained an unexpected NUL byte";
    // The length argument keeps the NUL inside the string; the literal alone would end at it.
    auto opened = Repository::open(root_ + std::string("\0x", 2), nullptr);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), nul_message);
    auto inited = Repository::init(root_ + std::string("\0x", 2), "tale", nullptr);
    ASSERT_FALSE(inited.has_value());
    EXPECT_EQ(inited.error().message(), nul_message);
    EXPECT_FALSE(fs::exists(root_));

    Repository repo = make(true);
    const std::string id("pi\0per", 6);
    std::vector<std::pair<const char*, KivError>> errors;
    errors.emplace_back("read", repo.read_manifest(type("character"), id).error());
    errors.emplace_back("create", repo.create_entity(type("character"), id, "Piper", "me").error());
    errors.emplace_back("delete", repo.delete_entity(type("character"), id, "me").error());
    errors.emplace_back("list", repo.list_entities(type(std::string("char\0x", 6))).error());
    for (const auto& [what, e] : errors) EXPECT_EQ(e.message(), nul_message) << what;
    EXPECT_TRUE(script_->calls.empty());
}

// A new entity is written as version 1 at root/type/id.yaml, and a newly made type directory gets
// an empty .entity-type marker. The commit message is "Create <type> '<name>' (<id>)" under the
// given author, and the hash is rev-1 because make() made no commits.
TEST_F(RepositoryTest, CreateEntityWritesVersionOneWithItsMarkerAndCommits) {
    Repository repo = make(true);
    auto created = repo.create_entity(type("character"), "piper", "Piper", "ann");
    ASSERT_TRUE(created.has_value()) << created.error().message();
    EXPECT_EQ(created->commit_hash, "rev-1");
    EXPECT_EQ(created->manifest.id, "kiv://tale/character/piper");
    EXPECT_EQ(created->manifest.version, 1u);
    const fs::path file = fs::path(root_) / "character" / "piper.yaml";
    EXPECT_EQ(Manifest::from_file(file.string()).value(), created->manifest);
    EXPECT_TRUE(fs::is_regular_file(fs::path(root_) / "character" / ".entity-type"));
    EXPECT_EQ(fs::file_size(fs::path(root_) / "character" / ".entity-type"), 0u);
    EXPECT_EQ(script_->calls, (std::vector<Call>{{"commit", root_, "Create character 'Piper' (piper)", "ann"}}));

    // Without a backend the hash stands in as "unversioned".
    Repository plain = Repository::open(root_, nullptr).value();
    auto second = plain.create_entity(type("character"), "wren", "Wren", "ann");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->commit_hash, "unversioned");
    EXPECT_EQ(second->manifest.version, 1u);
}

// Creation ensures the type directory before its other checks, so a refusal can leave the
// directory and marker but not a manifest file.
TEST_F(RepositoryTest, CreateEntityRefusalsLeaveTheTypeDirectoryButNoFile) {
    Repository repo = make(true);
    ASSERT_TRUE(repo.create_entity(type("character"), "piper", "Piper", "ann").has_value());
    const std::string before = read_bytes(fs::path(root_) / "character" / "piper.yaml");
    script_->calls.clear();

    auto again = repo.create_entity(type("character"), "piper", "Other", "ann");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind(), ErrorKind::Other);
    // An existing file is an ErrorKind::Other refusal, and the file keeps its old bytes.
    EXPECT_EQ(again.error().message(), "entity 'piper' of type 'character' already exists");
    EXPECT_EQ(read_bytes(fs::path(root_) / "character" / "piper.yaml"), before);

    // The world's manifest path is repository.yaml, which exists; its type directory is made first.
    auto world = repo.create_entity(type("world"), "x", "X", "ann");
    ASSERT_FALSE(world.has_value());
    EXPECT_EQ(world.error().message(), "entity 'x' of type 'world' already exists");
    EXPECT_TRUE(fs::exists(fs::path(root_) / "world" / ".entity-type"));

    // An id the manifest schema refuses: validation fails after the directory was made.
    auto invalid = repo.create_entity(type("prop"), "old lamp", "Lamp", "ann");
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().kind(), ErrorKind::ManifestValidation);
    EXPECT_TRUE(invalid.error().message().starts_with("manifest validation error: /id: ")) << invalid.error().message();
    // Only the marker is left in prop, and none of these refusals reached the backend.
    EXPECT_EQ(tree(fs::path(root_) / "prop"), (std::set<std::string>{".entity-type"}));
    EXPECT_TRUE(script_->calls.empty());

    // A failing commit leaves the new file written.
    script_->failures.emplace("commit", KivError::vcs("offline"));
    // The backend failure comes after the write, so lamp.yaml is left on disk uncommitted.
    auto unsaved = repo.create_entity(type("prop"), "lamp", "Lamp", "ann");
    ASSERT_FALSE(unsaved.has_value());
    EXPECT_EQ(unsaved.error().message(), "VCS error: offline");
    EXPECT_TRUE(fs::exists(fs::path(root_) / "prop" / "lamp.yaml"));
}

// A type directory that already exists gets no marker; the marker is written only when the
// repository creates the directory.
TEST_F(RepositoryTest, TypeDirectoriesAreMarkedOnlyWhenTheRepositoryCreatesThem) {
    Repository repo = make(false);
    fs::create_directories(fs::path(root_) / "scene");
    ASSERT_TRUE(repo.create_entity(type("scene"), "opening", "Opening", "ann").has_value());
    EXPECT_FALSE(fs::exists(fs::path(root_) / "scene" / ".entity-type"));

    // A marker someone else wrote in between is fine.
    ASSERT_TRUE(Repository::ensure_entity_type_dir(root_, type("prop")).has_value());
    EXPECT_TRUE(fs::exists(fs::path(root_) / "prop" / ".entity-type"));
    // A second call with the marker already present still succeeds.
    ASSERT_TRUE(Repository::ensure_entity_type_dir(root_, type("prop")).has_value());
}

// Every operation that takes an entity id refuses "." and ".." pieces before touching disk or backend.
TEST_F(RepositoryTest, RefusedEntityIdsCreateReadAndRemoveNothing) {
    // Each id holds a "." or ".." segment, and the message names the first one within the full
    // URI. Empty segments, as in "a//../b", are not what is refused.
    Repository repo = make(true);
    // Files a traversal would reach: outside the root, and the world manifest inside it.
    plant_file(sandbox_ / "x.yaml", "id: kiv://tale/character/x\nname: X\nentity_type: character\n");
    plant_file(sandbox_ / "character" / "x.yaml", "id: kiv://tale/character/x\nname: X\nentity_type: character\n");
    const auto before = tree(sandbox_);
    const std::string world_before = read_bytes(fs::path(root_) / "repository.yaml");

    struct Case {
        std::string id;
        std::string piece;
    };
    const Case cases[] = {{"../x", ".."}, {"a/./b", "."}, {"..", ".."}, {".", "."}, {"a/..", ".."},
                          {"../../x", ".."}, {"a//../b", ".."}, {"../repository", ".."}};
    for (const auto& c : cases) {
        const std::string expected =
            "invalid KIV URI 'kiv://tale/character/" + c.id + "': path segment '" + c.piece + "' is not allowed";
        std::vector<std::pair<const char*, std::optional<KivError>>> results;
        auto path = repo.manifest_path(type("character"), c.id);
        results.emplace_back("manifest_path", err(path));
        auto read = repo.read_manifest(type("character"), c.id);
        results.emplace_back("read_manifest", err(read));
        auto created = repo.create_entity(type("character"), c.id, "X", "ann");
        results.emplace_back("create_entity", err(created));
        auto deleted = repo.delete_entity(type("character"), c.id, "ann");
        results.emplace_back("delete_entity", err(deleted));
        auto at_ref = repo.read_manifest_at_ref(type("character"), c.id, "rev-1");
        results.emplace_back("read_manifest_at_ref", err(at_ref));
        auto history = repo.history(type("character"), c.id, 5);
        results.emplace_back("history", err(history));
        for (const auto& [op, e] : results) {
            ASSERT_TRUE(e.has_value()) << op << " " << c.id;
            EXPECT_EQ(e->kind(), ErrorKind::InvalidUri) << op;
            EXPECT_EQ(e->message(), expected) << op;
        }
    }
    EXPECT_EQ(tree(sandbox_), before);  // not even the character directory inside the root
    EXPECT_EQ(read_bytes(fs::path(root_) / "repository.yaml"), world_before);
    // None of these refusals reached the backend, history and the at-ref read included.
    EXPECT_TRUE(script_->calls.empty());
}

// Slashes in an id map to nested files under the type directory, kept verbatim even when doubled.
// Only "." and ".." segments are refused, so "..." gives "....yaml". Any id of type world maps to
// repository.yaml.
TEST_F(RepositoryTest, IdsWithSlashesNameFilesInSubdirectories) {
    Repository repo = make(false);
    struct Case {
        std::string id;
        std::string relative;
    };
    const Case cases[] = {{"a/b", "character/a/b.yaml"}, {"a//b", "character/a//b.yaml"},
                          {"...", "character/....yaml"}, {"a.b", "character/a.b.yaml"}};
    for (const auto& c : cases)
        EXPECT_EQ(repo.manifest_path(type("character"), c.id).value(), root_ + "/" + c.relative);
    EXPECT_EQ(repo.manifest_path(type("world"), "anything").value(), root_ + "/repository.yaml");

    Manifest m = Manifest::create("tale", "character", "a/b", "Nested");
    // The a subdirectory is created on write, and the nested manifest reads back equal.
    ASSERT_EQ(repo.write_manifest(m).value(), root_ + "/character/a/b.yaml");
    EXPECT_EQ(repo.read_manifest(type("character"), "a/b").value(), m);
    // Listing does not enter subdirectories.
    EXPECT_EQ(repo.list_entities(type("character")).value(), std::vector<std::string>{});
}

// write_manifest takes the type and id from the manifest's own id and ignores its repository
// segment, so an id under "elsewhere" lands in this root. It writes version 7 as given, with no
// bump, and ensures the type directory and its marker.
TEST_F(RepositoryTest, WriteManifestGoesWhereTheIdSaysAndKeepsTheVersion) {
    Repository repo = make(false);
    Manifest lamp = Manifest::create("elsewhere", "prop", "lamp", "Lamp");
    lamp.version = 7;
    EXPECT_EQ(repo.write_manifest(lamp).value(), root_ + "/prop/lamp.yaml");
    EXPECT_EQ(Manifest::from_file(root_ + "/prop/lamp.yaml").value().version, 7u);
    EXPECT_TRUE(fs::exists(fs::path(root_) / "prop" / ".entity-type"));

    // The world manifest goes to repository.yaml, and a "world" directory with its marker appears beside it.
    Manifest world = Repository::open(root_, nullptr).value().read_manifest(type("world"), "tale").value();
    world.name = "Renamed";
    EXPECT_EQ(repo.write_manifest(world).value(), root_ + "/repository.yaml");
    EXPECT_EQ(repo.read_manifest(type("world"), "ignored").value().name, "Renamed");
    // Writing the world adds a world directory with its marker, so list_entity_types now reports
    // world after prop, in byte order.
    EXPECT_TRUE(fs::exists(fs::path(root_) / "world" / ".entity-type"));
    EXPECT_EQ(repo.list_entity_types().value(), (std::vector<EntityType>{type("prop"), type("world")}));

    // Ids with fewer than three segments or a ".." segment are refused before any write, as the
    // unchanged tree shows.
    const auto before = tree(sandbox_);
    struct Case {
        std::string id;
        std::string message;
    };
    const Case cases[] = {
        {"kiv://tale/prop", "invalid KIV URI 'kiv://tale/prop': expected at least 3 path segments "
                            "(repository/entity_type/entity_id), got 2"},
        {"kiv://tale/../x", "invalid KIV URI 'kiv://tale/../x': path segment '..' is not allowed"},
        {"kiv://tale/prop/../../x", "invalid KIV URI 'kiv://tale/prop/../../x': path segment '..' is not allowed"},
    };
    for (const auto& c : cases) {
        Manifest bad = lamp;
        bad.id = c.id;
        auto r = repo.write_manifest(bad);
        ASSERT_FALSE(r.has_value()) << c.id;
        EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_EQ(tree(sandbox_), before);
}

// commit_manifest validates, bumps the caller's manifest in place from 4 to 5, writes it, asks the
// backend for head_hash, then commits. The record holds the content hash of the stored manifest,
// the backend head as parent, and the author, message and changes. The age on disk comes from
// set_property, not from the changes.
TEST_F(RepositoryTest, CommitManifestValidatesThenBumpsWritesHashesAndRecords) {
    Repository repo = make(true);
    Manifest m = repo.create_entity(type("character"), "piper", "Piper", "ann").value().manifest;
    m.version = 4;
    m.set_property("age", kiv::yaml::Value(12));
    // Calls made while creating the entity are cleared, so only commit_manifest's calls are
    // compared.
    script_->calls.clear();
    const std::vector<commit::Change> changes{commit::Change::set("properties.age", std::nullopt, "12")};

    auto committed = repo.commit_manifest(m, "Age Piper", "ann", changes);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
    EXPECT_EQ(m.version, 5u);
    const Manifest stored = Manifest::from_file(root_ + "/character/piper.yaml").value();
    EXPECT_EQ(stored, m);
    EXPECT_EQ(committed->manifest_hash, stored.content_hash().value());
    EXPECT_EQ(committed->parent, std::optional<std::string>("rev-head"));
    EXPECT_EQ(committed->author, "ann");
    EXPECT_EQ(committed->message, "Age Piper");
    EXPECT_EQ(committed->changes, changes);  // recorded, never applied
    EXPECT_TRUE(committed->verify_id());
    EXPECT_NE(committed->id, "rev-2");  // the record's own identifier, not the backend's revision
    EXPECT_EQ(script_->calls, (std::vector<Call>{{"head_hash", root_}, {"commit", root_, "Age Piper", "ann"}}));

    // Without a backend there is no parent.
    Repository plain = Repository::open(root_, nullptr).value();
    // Without a backend no head is asked for, so parent stays empty, but the version still rises
    // from 5 to 6.
    auto unversioned = plain.commit_manifest(m, "again", "ann", {});
    ASSERT_TRUE(unversioned.has_value());
    EXPECT_EQ(unversioned->parent, std::nullopt);
    EXPECT_EQ(m.version, 6u);
}

// Schema validation runs before the bump and the write, and backend calls run after both. So a VCS
// failure leaves a bumped manifest both on disk and in the caller's copy.
TEST_F(RepositoryTest, CommitManifestFailures) {
    Repository repo = make(true);
    Manifest m = repo.create_entity(type("character"), "piper", "Piper", "ann").value().manifest;
    const std::string stored = read_bytes(fs::path(root_) / "character" / "piper.yaml");
    script_->calls.clear();

    // Refused by the schema: nothing changes, nothing is written or committed.
    Manifest invalid = m;
    // The space in the id fails the schema.
    invalid.id = "kiv://tale/character/pi per";
    auto refused = repo.commit_manifest(invalid, "m", "ann", {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::ManifestValidation);
    EXPECT_EQ(invalid.version, 1u);
    EXPECT_EQ(read_bytes(fs::path(root_) / "character" / "piper.yaml"), stored);
    EXPECT_TRUE(script_->calls.empty());

    // Backend failures come after the write: the bumped manifest stays on disk.
    for (const char* op : {"head_hash", "commit"}) {
        script_->failures.clear();
        script_->failures.emplace(op, KivError::vcs(std::string(op) + " failed"));
        // Taken per attempt, because each failing attempt bumps the version again.
        const std::uint64_t before = m.version;
        auto r = repo.commit_manifest(m, "m", "ann", {});
        ASSERT_FALSE(r.has_value()) << op;
        EXPECT_EQ(r.error().message(), "VCS error: " + std::string(op) + " failed");
        EXPECT_EQ(m.version, before + 1);
        EXPECT_EQ(Manifest::from_file(root_ + "/character/piper.yaml").value().version, before + 1) << op;
    }
}

// delete_entity needs the file to exist and removes only that file. The type directory and marker
// stay, so the type is still listed with no entities. The commit message names the id, not the
// display name.
TEST_F(RepositoryTest, DeleteEntityRemovesOnlyTheFile) {
    Repository repo = make(true);
    ASSERT_TRUE(repo.create_entity(type("character"), "piper", "Piper", "ann").has_value());
    script_->calls.clear();

    auto missing = repo.delete_entity(type("character"), "wren", "ann");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "manifest not found: " + root_ + "/character/wren.yaml");
    EXPECT_TRUE(script_->calls.empty());

    // rev-2 because the create above took rev-1.
    EXPECT_EQ(repo.delete_entity(type("character"), "piper", "ann").value(), "rev-2");
    EXPECT_EQ(script_->calls, (std::vector<Call>{{"commit", root_, "Delete character 'piper'", "ann"}}));
    EXPECT_EQ(tree(fs::path(root_) / "character"), (std::set<std::string>{".entity-type"}));
    EXPECT_EQ(repo.list_entity_types().value(), std::vector<EntityType>{type("character")});
    EXPECT_EQ(repo.list_entities(type("character")).value(), std::vector<std::string>{});

    Repository plain = Repository::open(root_, nullptr).value();
    ASSERT_TRUE(plain.create_entity(type("character"), "wren", "Wren", "ann").has_value());
    // Without a backend the returned hash is "unversioned", as for creation.
    EXPECT_EQ(plain.delete_entity(type("character"), "wren", "ann").value(), "unversioned");
}

// list_entities returns stems of entries whose extension is exactly ".yaml", case-sensitive, in
// byte order. So "d.YAML", "e.yml" and "f.yaml.bak" are out, "..yaml" gives ".", and ".yaml" alone
// counts as a dot-name with no extension. Of the two high-byte names only the two-byte stem is
// listed; the name beginning with the single byte \xff is not.
TEST_F(RepositoryTest, ListEntitiesTakesYamlStemsInByteOrder) {
    Repository repo = make(false);
    const fs::path dir = fs::path(root_) / "character";
    for (const char* name : {"b.c.yaml", "a.yaml", "d.YAML", ".yaml", "e.yml", ".entity-type", "Z.yaml", "..yaml",
                             ".hidden.yaml", "\xc3\xa9.yaml", "\xff.yaml", "f.yaml.bak", "g.", "h"})
        plant_file(dir / name, "");
    fs::create_directories(dir / "sub.yaml");  // the kind of entry is not looked at
    // Files inside nested are not listed, and nested itself has no .yaml extension.
    fs::create_directories(dir / "nested");
    plant_file(dir / "nested" / "deep.yaml", "");

    EXPECT_EQ(repo.list_entities(type("character")).value(),
              (std::vector<std::string>{".", ".hidden", "Z", "a", "b.c", "sub", "\xc3\xa9"}));

    // A missing type directory is EntityTypeNotFound.
    auto missing = repo.list_entities(type("prop"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::EntityTypeNotFound);
    EXPECT_EQ(missing.error().message(), "entity type not found: 'prop'");

    plant_file(fs::path(root_) / "note", "");
    // A plain file in place of the directory fails with the operating system's message, not as not
    // found.
    auto not_dir = repo.list_entities(type("note"));
    ASSERT_FALSE(not_dir.has_value());
    EXPECT_EQ(not_dir.error().message(), "I/O error: " + root_ + "/note: Not a directory (os error 20)");
}

// Byte order over names that share long prefixes, are prefixes of each other, or differ only in high bytes.
TEST_F(RepositoryTest, ListingOrderIsByteOrderForLongAndSharedPrefixes) {
    Repository repo = make(false);
    std::vector<std::string> ids;
    for (const char* stem : {"chapter-", "chapter-1", "chapter-10", "chapter-2", "chapter", "chapte", "chapter-1-b",
                             "chapter-1-a", "\xc3\xa9", "\xc3\xa9t\xc3\xa9-2", "\xc3\xa9t\xc3\xa9-10", "~", "Z", "0",
                             "a-very-long-name-indeed", "a-very-long-name-indeed-too", "a-very-long-name-Indeed"})
        ids.push_back(stem);
    // 7919 leaves 919 modulo 1000, which shares no factor with 1000, so the 300 numbers are
    // distinct. i = 1 gives "scene-919-take" and i = 2 gives "scene-838-take", so names arrive out
    // of order and vary in digit count.
    for (int i = 0; i < 300; ++i) ids.push_back("scene-" + std::to_string((i * 7919) % 1000) + "-take");
    for (const auto& id : ids) plant_file(fs::path(root_) / "scene" / (id + ".yaml"), "");
    // std::sort on std::string compares characters as unsigned bytes, so this is the byte order
    // the listing must match.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(repo.list_entities(type("scene")).value(), ids);
}

// list_entity_types keeps directories holding a .entity-type entry of any kind or a .yaml file
// directly inside, and follows a symlink to such a directory. Left out are .kiv-assets and target
// despite markers, the high-byte directory, an empty directory, one with yaml only deeper down,
// one with only .yml, and plain files. Order is by bytes, so Zeta comes first.
TEST_F(RepositoryTest, ListEntityTypesKeepsMarkedOrManifestHoldingDirectories) {
    Repository repo = make(false);
    const fs::path r = root_;
    plant_file(r / "marked" / ".entity-type", "");
    plant_file(r / "loose" / "x.yaml", "");
    plant_file(r / "Zeta" / ".entity-type", "");
    plant_file(r / ".kiv-assets" / ".entity-type", "");
    plant_file(r / ".kiv-assets" / "a.yaml", "");
    plant_file(r / "target" / ".entity-type", "");
    plant_file(r / "deep" / "sub" / "x.yaml", "");
    plant_file(r / "other" / "x.yml", "");
    plant_file(r / "stray.yaml", "");
    plant_file(r / "file", "");
    plant_file(r / "\xff" / ".entity-type", "");
    fs::create_directories(r / "empty");
    fs::create_directories(r / "marker-dir" / ".entity-type");  // the marker may be any kind of entry
    plant_file(sandbox_ / "outside" / ".entity-type", "");
    fs::create_directory_symlink(sandbox_ / "outside", r / "linked");

    const std::vector<EntityType> types = repo.list_entity_types().value();
    std::vector<std::string> names;
    for (const auto& t : types) names.push_back(t.str());
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "linked", "loose", "marked", "marker-dir"}));
}

// read_resolve_config returns metadata.kiv.default_branch when it is a string, empty or tagged
// included, and leaves the file alone. If the manifest parses but the value is missing or not a
// string, it stores "main" and returns it. If the file cannot be read as a manifest, it returns
// nothing and writes nothing.
TEST_F(RepositoryTest, ResolveConfigReadsStoresOrGivesUp) {
    struct Case {
        const char* label;
        std::string text;
        std::optional<std::string> branch;
        bool rewritten;
    };
    const std::string head = "id: kiv://tale/world/tale\nname: Tale\nentity_type: world\nversion: 3\n";
    const Case cases[] = {
        {"stored", head + "metadata:\n  kiv:\n    default_branch: dev\n", "dev", false},
        {"empty text", head + "metadata:\n  kiv:\n    default_branch: ''\n", "", false},
        {"tagged text", head + "metadata:\n  kiv:\n    default_branch: !b dev\n", "dev", false},
        {"no metadata", head, "main", true},
        {"other kiv keys", head + "metadata:\n  kiv:\n    other: 1\n  keep: yes\n", "main", true},
        {"not a text", head + "metadata:\n  kiv:\n    default_branch: 5\n", "main", true},
        {"kiv not a mapping", head + "metadata:\n  kiv: dev\n", "main", true},
        {"unparsable", "id: [\n", std::nullopt, false},
        {"not UTF-8", head + "# \xff\n", std::nullopt, false},
        {"not a manifest", "metadata:\n  other: 1\n", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Each case starts from a freshly made repository.
        fs::remove_all(root_);
        Repository repo = make(false);
        plant_file(fs::path(root_) / "repository.yaml", c.text);
        EXPECT_EQ(repo.read_resolve_config().default_branch, c.branch) << c.label;
        const std::string after = read_bytes(fs::path(root_) / "repository.yaml");
        if (!c.rewritten) {
            EXPECT_EQ(after, c.text) << c.label;
            continue;
        }
        // The stored manifest keeps version 3, so storing the default is no version bump. The kiv
        // mapping is replaced by one holding only default_branch, so "other: 1" is gone while
        // sibling metadata such as keep survives.
        const Manifest m = Manifest::from_file(root_ + "/repository.yaml").value();
        EXPECT_EQ(m.version, 3u) << c.label;
        kiv::yaml::Mapping kiv;
        kiv.insert_or_assign("default_branch", "main");
        EXPECT_EQ(m.metadata.at("kiv"), kiv::yaml::Value(kiv)) << c.label;
        // Only the case with a keep entry has a second metadata key.
        EXPECT_EQ(m.metadata.size(), std::string(c.label) == "other kiv keys" ? 2u : 1u);
        // Stored now: a second call reads it without writing.
        EXPECT_EQ(repo.read_resolve_config().default_branch, std::optional<std::string>("main"));
        EXPECT_EQ(read_bytes(fs::path(root_) / "repository.yaml"), after) << c.label;
    }

    // No repository.yaml at all.
    fs::remove_all(root_);
    Repository gone = make(false);
    fs::remove(fs::path(root_) / "repository.yaml");
    EXPECT_EQ(gone.read_resolve_config().default_branch, std::nullopt);
    EXPECT_FALSE(fs::exists(fs::path(root_) / "repository.yaml"));
}

// When the default cannot be stored, read_resolve_config returns nothing rather than reporting
// "main".
TEST_F(RepositoryTest, ResolveConfigWriteFailureLeavesTheFileWhole) {
    Repository repo = make(false);
    const std::string text = "id: kiv://tale/world/tale\nname: Tale\nentity_type: world\n";
    plant_file(fs::path(root_) / "repository.yaml", text);
    // A root the caller may read but not write: run as an unprivileged user, so it binds in CI too.
    EXPECT_TRUE(kiv::test::run_unprivileged(sandbox_, [&] {
        // Read and search but no write: repository.yaml can be read, but nothing can be created in
        // the root.
        fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
        const bool gave_up = !repo.read_resolve_config().default_branch.has_value();
        // Permissions come back before the lambda returns, so the checks after it can read the
        // root.
        fs::permissions(root_, fs::perms::owner_all);
        // Only a bool leaves the lambda, so the reason for a failure is printed.
        if (!gave_up) std::fputs("a default branch was stored in a read-only root\n", stderr);
        return gave_up;
    }));
    EXPECT_EQ(read_bytes(fs::path(root_) / "repository.yaml"), text);
    EXPECT_EQ(tree(root_), (std::set<std::string>{"repository.yaml"}));  // no temporary file left behind
}

// Only a missing path is absent. A directory the caller may not search hides whether a file is there, so
// every question about it fails naming the path: no "not found", no creation over it, no change reported
// done while nothing changed. Run as an unprivileged user, so that permissions bind in CI too.
TEST_F(RepositoryTest, APathThatCannotBeSearchedIsNotAbsent) {
    make(false);
    fs::create_directories(fs::path(root_) / "character");
    plant_file(fs::path(root_) / "character" / "piper.yaml", "x");
    plant_file(fs::path(root_) / ".vesk" / "remotes.toml", "origin = \"vesk://o\"\n");
    namespace remotes = kiv::repo::vesk_remotes;
    // The operating system's text for EACCES, which ends each expected message.
    const std::string denied = ": Permission denied (os error 13)";
    struct Case {
        const char* what;
        std::string locked;  // made unsearchable (read and write kept)
        std::function<std::optional<KivError>()> call;
        std::string message;
    };
    // The remotes case fails as a VCS error from vesk_remotes, while the repository cases fail as
    // I/O errors; all name the path they could not reach.
    const std::vector<Case> cases = {
        {"opening a root", root_, [&] { return err(Repository::open(root_, nullptr)); },
         "I/O error: " + root_ + "/repository.yaml" + denied},
        {"initialising over a root", root_, [&] { return err(Repository::init(root_, "tale", nullptr)); },
         "I/O error: " + root_ + "/repository.yaml" + denied},
        {"deleting from a type directory", root_ + "/character",
         [&] { return err(Repository::open(root_, nullptr).value().delete_entity(type("character"), "piper", "a")); },
         "I/O error: " + root_ + "/character/piper.yaml" + denied},
        {"creating in a type directory", root_ + "/character",
         [&] {
             return err(Repository::open(root_, nullptr).value().create_entity(type("character"), "wren", "W", "a"));
         },
         "I/O error: " + root_ + "/character/wren.yaml" + denied},
        {"removing a remote", root_ + "/.vesk", [&] { return err(remotes::remove(root_, "origin")); },
         "VCS error: " + root_ + "/.vesk/remotes.toml" + denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(kiv::test::run_unprivileged(sandbox_, [&] {
            // Read and write without search: entries cannot be looked up, so whether the file
            // exists cannot be known.
            fs::permissions(c.locked, fs::perms::owner_read | fs::perms::owner_write);
            const std::optional<KivError> e = c.call();
            // Listing remotes never fails: an unreadable file lists none.
            const bool listed_none = remotes::list(root_).empty();
            fs::permissions(c.locked, fs::perms::owner_all);
            // Each way a case can go wrong is printed, since only a bool leaves the lambda.
            if (!e) {
                std::fputs("reported success\n", stderr);
                return false;
            }
            if (e->message() != c.message) {
                std::fprintf(stderr, "message: %s\n", e->message().c_str());
                return false;
            }
            // Only the remotes case needs the listing check; for the others the matching error is
            // enough.
            return c.locked != root_ + "/.vesk" || listed_none;
        }));
    }
    // After every case the planted files keep their bytes: no locked case removed or rewrote them.
    EXPECT_EQ(read_bytes(fs::path(root_) / ".vesk" / "remotes.toml"), "origin = \"vesk://o\"\n");
    EXPECT_EQ(read_bytes(fs::path(root_) / "character" / "piper.yaml"), "x");
}

// Without a backend each history or sync operation fails with NoVcsBackend and "cannot
// <operation>" plus one shared explanation. The entity need not exist: piper is not created here.
TEST_F(RepositoryTest, WithoutABackendHistoryAndSyncAreRefusedByName) {
    Repository repo = make(false);
    const std::string tail =
        ": no version-control backend is configured. Filesystem state is preserved, but history/sync is "
        "unavailable. Configure one with 'kiv backend configure'.";
    const std::vector<std::pair<std::string, std::function<std::optional<KivError>()>>> ops = {
        {"add remote", [&] { return err(repo.add_remote("o", "u")); }},
        {"remove remote", [&] { return err(repo.remove_remote("o")); }},
        {"list remotes", [&] { return err(repo.list_remotes()); }},
        {"create branch", [&] { return err(repo.create_branch("b")); }},
        {"switch branch", [&] { return err(repo.switch_branch("b")); }},
        {"list branches", [&] { return err(repo.list_branches()); }},
        {"push", [&] { return err(repo.push("o", "b")); }},
        {"pull", [&] { return err(repo.pull(std::nullopt, std::nullopt)); }},
        {"read HEAD hash", [&] { return err(repo.head_hash()); }},
        {"revert commit", [&] { return err(repo.revert_commit("c", "a")); }},
        {"view history", [&] { return err(repo.history(type("character"), "piper", 3)); }},
        {"read manifest at ref", [&] { return err(repo.read_manifest_at_ref(type("character"), "piper", "main")); }},
    };
    for (const auto& [name, op] : ops) {
        auto e = op();
        ASSERT_TRUE(e.has_value()) << name;
        EXPECT_EQ(e->kind(), ErrorKind::NoVcsBackend);
        EXPECT_EQ(e->message(), "cannot " + name + tail);
    }
}

// Each pass-through gives the backend the root first, then its arguments as given. Paths are
// relative to the root, so history of a/b asks for character/a/b.yaml and the world's for
// repository.yaml. The limit arrives unchanged, from 0 up to the largest 64-bit value. The at-ref
// read parses the backend's text as a manifest.
TEST_F(RepositoryTest, PassThroughsHandTheRootAndArgumentsToTheBackend) {
    Repository repo = make(true);
    script_->file_text = "id: kiv://tale/character/piper\nname: Old Piper\nentity_type: character\nversion: 2\n";
    script_->log = {CommitInfo{"r2", std::nullopt, "ann", "two\nlines", "today"}};

    EXPECT_EQ(repo.read_manifest_at_ref(type("character"), "piper", "r1").value().name, "Old Piper");
    EXPECT_EQ(repo.history(type("character"), "a/b", 0).value(), script_->log);
    EXPECT_EQ(repo.history(type("world"), "tale", 18446744073709551615ull).value(), script_->log);
    EXPECT_EQ(repo.head_hash().value(), "rev-head");
    EXPECT_EQ(repo.revert_commit("r1", "ann").value(), "revert-of-r1");
    ASSERT_TRUE(repo.add_remote("origin", "vesk://h/r").has_value());
    ASSERT_TRUE(repo.remove_remote("origin").has_value());
    EXPECT_EQ(repo.list_remotes().value(),
              (std::vector<std::pair<std::string, std::string>>{{"origin", "vesk://h/r"}}));
    ASSERT_TRUE(repo.create_branch("dev").has_value());
    ASSERT_TRUE(repo.switch_branch("dev").has_value());
    EXPECT_EQ(repo.list_branches().value(), (std::vector<std::string>{"main", "dev"}));
    ASSERT_TRUE(repo.push(std::nullopt, "dev").has_value());
    // An empty branch name is passed on as empty, not as absent.
    ASSERT_TRUE(repo.pull("origin", std::string()).has_value());

    EXPECT_EQ(script_->calls, (std::vector<Call>{
                                  {"read_file_at_ref", root_, "character/piper.yaml", "r1"},
                                  {"log", root_, "character/a/b.yaml", "0"},
                                  {"log", root_, "repository.yaml", "18446744073709551615"},
                                  {"head_hash", root_},
                                  {"revert", root_, "r1"},
                                  {"add_remote", root_, "origin", "vesk://h/r"},
                                  {"remove_remote", root_, "origin"},
                                  {"list_remotes", root_},
                                  {"create_branch", root_, "dev"},
                                  {"switch_branch", root_, "dev"},
                                  {"list_branches", root_},
                                  {"push", root_, "<none>", "dev"},
                                  {"pull", root_, "origin", ""},
                              }));

    // Errors pass through unchanged; text at a revision that is no manifest fails as a string parse.
    script_->failures.emplace("revert", KivError::vcs("no such revision"));
    EXPECT_EQ(repo.revert_commit("zz", "ann").error().message(), "VCS error: no such revision");
    script_->file_text = "name: [";
    auto bad = repo.read_manifest_at_ref(type("character"), "piper", "r1");
    ASSERT_FALSE(bad.has_value());
    // Backend text is parsed from a string source, named "<string>" in the error.
    EXPECT_TRUE(bad.error().message().starts_with("manifest parse error for '<string>': ")) << bad.error().message();
}

// Each event is captured as its message followed by name=value fields.
TEST_F(RepositoryTest, EventsTellWhatHappened) {
    std::vector<std::string> seen;
    kiv::text::set_event_sink([&](const kiv::text::Event& e) {
        std::string line = e.message;
        for (const auto& f : e.fields) line.append(" ").append(f.name).append("=").append(f.value);
        seen.push_back(line);
    });
    auto repo = Repository::init(root_, "tale", backend());
    ASSERT_TRUE(repo.has_value());
    Manifest m = repo->create_entity(type("prop"), "lamp", "Lamp", "ann").value().manifest;
    const Commit c = repo->commit_manifest(m, "msg", "ann", {}).value();
    ASSERT_TRUE(repo->revert_commit("r1", "ann").has_value());
    // Init's own commit takes rev-1, so creation reports rev-2 and commit_manifest rev-3.
    // commit_manifest writes the manifest again and reports version 2 with the record's id.
    // head_hash and the other backend calls add no events of their own.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "initializing KIV repository path=" + root_ + " repository=tale",
                        "KIV repository initialized successfully path=" + root_ + " repository=tale",
                        "created entity type directory with marker entity_type=prop path=" + root_ + "/prop",
                        "writing manifest path=" + root_ + "/prop/lamp.yaml manifest_id=kiv://tale/prop/lamp",
                        "created entity manifest_id=kiv://tale/prop/lamp commit_hash=rev-2",
                        "writing manifest path=" + root_ + "/prop/lamp.yaml manifest_id=kiv://tale/prop/lamp",
                        "manifest committed manifest_id=kiv://tale/prop/lamp version=2 kiv_commit_id=" + c.id +
                            " vcs_hash=rev-3",
                        "commit reverted commit=r1 revert=revert-of-r1 author=ann",
                    }));
}

}  // namespace
