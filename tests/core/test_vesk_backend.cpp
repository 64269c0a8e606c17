// The Vesk backend against the stand-in tool: naming of new repositories, the exact command lines, a story
// over real history, and the failures each operation reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/repo/vcs_vesk.hpp"
#include "core/repo/vesk_naming.hpp"
#include "core/repo/vesk_runner.hpp"
#include "tests/core/vesk_test_support.hpp"

namespace kiv::repo {
namespace {

using test::VeskSandbox;
using V = std::vector<std::string>;

VeskBackend backend() { return VeskBackend("vesk://localhost:41337", "ws1"); }

TEST(VeskNaming, RepositoryNameFromTheManifestIdElseTheDirectory) {
    struct Case {
        const char* name;
        std::string dir;                       // the root's last component
        std::optional<std::string> manifest;  // repository.yaml
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"id names the repository", "dir", "id: kiv://tale/world/tale\n", "tale"},
        {"id without a slash", "dir", "id: kiv://tale\n", "tale"},
        {"id through a tag", "dir", "id: !uri kiv://tagged/world/x\n", "tagged"},
        {"id with a space", "dir", "id: kiv://my tale/world/x\n", "dir"},
        {"empty repository part", "dir", "id: kiv:///world/x\n", "dir"},
        {"other scheme", "dir", "id: http://x/y\n", "dir"},
        {"id not a text", "dir", "id: 5\n", "dir"},
        {"not YAML", "dir", "id: [unclosed\n", "dir"},
        {"no id", "dir", "name: x\n", "dir"},
        {"leading underscores and dots go", "__.x", std::nullopt, "x"},
        {"only dots", "...", std::nullopt, "kiv-repo"},
        {"a space", "a b", std::nullopt, "kiv-repo"},
        {"not ASCII", "\xC3\xA9t\xC3\xA9", std::nullopt, "kiv-repo"},
        {"inner punctuation kept", "_-ok_", std::nullopt, "-ok_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sandbox for each case means no case finds a manifest left by an earlier one.
        VeskSandbox box;
        const std::string root = box.dir + "/" + c.dir;
        std::filesystem::create_directories(root);
        if (c.manifest) test::write_text(root + "/repository.yaml", *c.manifest);
        EXPECT_EQ(vesk_naming::repository_name(root), c.expected);
    }
    // These roots do not exist, so only the path is read, and a trailing slash or /. is passed
    // over to reach tale.
    EXPECT_EQ(vesk_naming::repository_name("/nowhere/tale/"), "tale");
    EXPECT_EQ(vesk_naming::repository_name("/nowhere/tale/."), "tale");
    EXPECT_EQ(vesk_naming::repository_name("/nowhere/bad\xFF"), "kiv-repo");
    // The root has no last component, so the fallback name is used.
    EXPECT_EQ(vesk_naming::repository_name("/"), "kiv-repo");
}

TEST(VeskNaming, UrlAndServerPath) {
    // Trailing slashes of the base are dropped before one slash and the name are added, so an
    // empty base gives /tale.
    EXPECT_EQ(vesk_naming::repository_url("vesk://h:1//", "tale"), "vesk://h:1/tale");
    EXPECT_EQ(vesk_naming::repository_url("vesk://h:1", "tale"), "vesk://h:1/tale");
    EXPECT_EQ(vesk_naming::repository_url("", "tale"), "/tale");
    // The server path sits beside the root, in .vesk-server under the root's parent: /a/b/tale
    // gives /a/b/.vesk-server/n. A root with no parent, such as tale, gives the relative
    // .vesk-server/n. a/b/./ is read as a/b, so its parent is a.
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"/a/b/tale", "/a/b/.vesk-server/n"}, {"/a/b/tale/", "/a/b/.vesk-server/n"},
        {"tale", ".vesk-server/n"},           {"/tale", "/.vesk-server/n"},
        {"/", "/.vesk-server/n"},             {"a/b/./", "a/.vesk-server/n"},
    };
    for (const auto& [root, expected] : paths) EXPECT_EQ(vesk_naming::server_path(root, "n"), expected) << root;
}

// Every operation's command line, working directory and reading of the output, with scripted outputs.
TEST(VeskBackendCommands, EachOperationRunsItsExactCommandLine) {
    using Op = std::function<std::string(const VeskBackend&, const std::string& root)>;
    // Turns a result with no value into ok or into its error message, so success and failure
    // compare as text.
    auto ok = [](auto r) { return r.has_value() ? std::string("ok") : r.error().message(); };
    struct Case {
        const char* name;
        std::vector<std::string> outputs;  // scripted standard outputs, one per run, or whole runs ("{...}")
        Op op;
        std::string result;
        std::vector<V> argvs;  // "{temp:prefix}" stands for a temporary file of that prefix
        // False for init and clone, which run in the process's current directory rather than in
        // the root.
        bool root_is_cwd = true;
    };
    // The replies show how each output is read. commit and revert take the revision named after
    // Created. log and head hash read the Signature, Creator and Date lines, with the rest as the
    // message, and log never passes its path on. current branch is trimmed. A push with no branch
    // first asks for the current one. pull runs sync --reset whatever remote and branch it is
    // given.
    const std::vector<Case> cases = {
        {"commit", {"staged", "Created revision r1 on main"},
         [](auto& b, auto& root) { return *b.commit(root, "msg with spaces", "Ann <a@x>"); }, "r1",
         {{"stage", "--scan", ".", "--non-interactive"},
          {"revision", "commit", "msg with spaces", "--identity", "Ann <a@x>", "--non-interactive"}}},
        {"read at a revision", {R"({"write_output":"name: P\n"})"},
         [](auto& b, auto& root) { return *b.read_file_at_ref(root, "character/p.yaml", "r1"); }, "name: P\n",
         {{"file", "write", "--path", "character/p.yaml", "--revision", "r1", "--output", "{temp:file-at-ref}",
               "--non-interactive"}}},
        {"log", {"Signature: a\nCreator: c\nDate: d\nm"},
         [](auto& b, auto& root) { return commit_infos_json(*b.log(root, "ignored.yaml", 7)); },
         R"([{"id":"a","parent":null,"author":"c","message":"m","timestamp":"d"}])", {{"history", "7", "--non-interactive"}}},
        {"create branch", {"done"}, [ok](auto& b, auto& root) { return ok(b.create_branch(root, "dev")); }, "ok",
         {{"branch", "create", "dev", "--non-interactive"}}},
        {"switch branch", {"done"}, [ok](auto& b, auto& root) { return ok(b.switch_branch(root, "dev")); }, "ok",
         {{"branch", "switch", "dev", "--non-interactive"}}},
        {"current branch", {"  dev \n"}, [](auto& b, auto& root) { return *b.current_branch(root); }, "dev",
         {{"branch", "show", "--non-interactive"}}},
        {"head hash", {"Signature : h1\nDate: x"}, [](auto& b, auto& root) { return *b.head_hash(root); }, "h1",
         {{"history", "1", "--non-interactive"}}},
        {"revert", {"Created revert revision r9"}, [](auto& b, auto& root) { return *b.revert(root, "r3"); }, "r9",
         {{"revision", "revert", "r3", "--non-interactive"}}},
        {"list branches", {"Local branches:\n* main\n  dev\nRemote branches:\n  origin/x"},
         [](auto& b, auto& root) {
             // The first two names are the local branches in listed order, without the * marker.
             auto names = *b.list_branches(root);
             return names.at(0) + "," + names.at(1);
         },
         "main,dev", {{"branch", "list", "--non-interactive"}}},
        {"branch head", {"Signature: b1"}, [](auto& b, auto& root) { return *b.resolve_branch_head(root, "dev"); }, "b1",
         {{"history", "1", "--branch", "dev", "--non-interactive"}}},
        {"push a branch", {"pushed"}, [ok](auto& b, auto& root) { return ok(b.push(root, "origin", "dev")); }, "ok",
         {{"branch", "push", "dev", "--fast-forward-merge", "--non-interactive"}}},
        {"push the current branch", {"feature", "pushed"},
         [ok](auto& b, auto& root) { return ok(b.push(root, std::nullopt, std::nullopt)); }, "ok",
         {{"branch", "show", "--non-interactive"}, {"branch", "push", "feature", "--fast-forward-merge", "--non-interactive"}}},
        {"pull", {"synced"}, [ok](auto& b, auto& root) { return ok(b.pull(root, "origin", "dev")); }, "ok",
         {{"sync", "--non-interactive", "--reset"}}},
        {"file metadata", {"k = v"},
         [](auto& b, auto& root) { return b.file_metadata_at_ref(root, "a.yaml", "r2")->value().at("k"); }, "v",
         {{"file", "metadata", "get", "a.yaml", "--revision", "r2", "--non-interactive"}}},
        {"provenance blob", {R"({"write_output":"{}"})"},
         [](auto& b, auto& root) { return *b.read_provenance_blob(root, "blake3:ab"); }, "{}",
         {{"file", "write", "--address", "blake3:ab", "--output", "{temp:provenance-blob}", "--non-interactive"}}},
        {"init", {"created", "cloned"}, [ok](auto& b, auto& root) { return ok(b.init(root)); }, "ok",
         {{"repository", "create", "vesk://localhost:41337/tale", "--id", "ws1", "--repository", "{parent}/.vesk-server/tale",
           "--non-interactive"},
          {"clone", "vesk://localhost:41337/tale", "{root}", "--non-interactive"}},
         false},
        {"clone", {"cloned"},
         [ok](auto&, auto& root) { return ok(VeskBackend::clone_repo("vesk://h/x", root + "/dest")); }, "ok",
         {{"clone", "vesk://h/x", "{root}/dest", "--non-interactive"}}, false},
    };
    // Temporary file names carry this process id.
    const std::string pid = std::to_string(::getpid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VeskSandbox box;
        const std::string root = box.dir + "/tale";
        std::filesystem::create_directories(root);
        std::vector<std::string> entries;
        // Replies that begin with { are whole run descriptions, and any other text becomes that
        // run's standard output, JSON-quoted.
        for (const auto& out : c.outputs)
            entries.push_back(out.starts_with('{') ? out : "{\"stdout\":" + test::json_quote(out) + "}");
        // Queues one reply for each run, used in order.
        box.script(entries);
        EXPECT_EQ(c.op(backend(), root), c.result);
        auto calls = box.calls();
        // Equal counts also prove that no run happens beyond the expected ones.
        ASSERT_EQ(calls.size(), c.argvs.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            V expected = c.argvs[i];
            for (std::size_t j = 0; j < expected.size(); ++j) {
                std::string& word = expected[j];
                // {root} is six characters, so a suffix such as /dest is kept after the root path.
                if (word.starts_with("{root}")) word = root + word.substr(6);
                // {parent} becomes the sandbox directory, the parent of root, which is where init
                // puts .vesk-server.
                if (word.starts_with("{parent}")) word = box.dir + word.substr(8);
                if (word.starts_with("{temp:")) {
                    // kiv-{prefix}-XXXXXX/kiv-{prefix}-{pid}-{n}.tmp in the temporary directory
                    const std::string prefix = "kiv-" + word.substr(6, word.size() - 7) + "-";
                    const std::string& got = calls[i].argv.at(j);
                    const std::string_view dir = os::parent_of(got);
                    // The file must sit in a directory directly under the sandbox's tmp. That
                    // directory's name starts with the prefix, and the file's name starts with the
                    // prefix and the process id.
                    EXPECT_EQ(os::parent_of(dir), box.dir + "/tmp");
                    EXPECT_TRUE(os::file_name(dir).starts_with(prefix)) << got;
                    EXPECT_TRUE(os::file_name(got).starts_with(prefix + pid + "-")) << got;
                    // The checked path is copied in so that the whole-argv comparison below can
                    // pass.
                    word = calls[i].argv.at(j);
                }
            }
            EXPECT_EQ(calls[i].argv, expected);
            EXPECT_EQ(calls[i].cwd, c.root_is_cwd ? root : std::filesystem::current_path().string());
        }
        // Every temporary file must be gone after each operation, whether it succeeded or not.
        EXPECT_TRUE(box.temp_files().empty());
    }
}

TEST(VeskBackendCommands, RemoteUrlBaseIsTheConfiguredOne) {
    // remote_url_base returns the base given to the constructor unchanged.
    EXPECT_EQ(backend().remote_url_base(), "vesk://localhost:41337");
}

// init, commits, history, reading back, branches, revert, push and pull between two workspaces, metadata and
// blobs, all against real history kept by the stand-in.
TEST(VeskBackendStory, WorkspacesShareHistoryThroughTheServer) {
    VeskSandbox box;
    const VeskBackend b = backend();
    const std::string root = box.dir + "/base/tale";
    // The manifest id names the repository tale, so the server copy lands in
    // base/.vesk-server/tale.
    test::write_text(root + "/repository.yaml", "id: kiv://tale/world/tale\n");
    ASSERT_TRUE(b.init(root).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(box.dir + "/base/.vesk-server/tale"));

    auto head = b.head_hash(root);
    // A new repository has no revision yet, so its head cannot be read.
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().message(), "VCS error: no commits in vesk workspace");

    auto first = b.commit(root, "first\nsecond line", "Alice <a@x>");
    ASSERT_TRUE(first.has_value()) << first.error().message();
    test::write_text(root + "/character/piper.yaml", "version: 1\n");
    // An empty author stays empty in the log.
    auto second = b.commit(root, "add piper", "");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*b.head_hash(root), *second);
    EXPECT_EQ(*b.resolve_branch_head(root, "main"), *second);

    // Although the log is asked about piper.yaml, it also holds the first revision, which never
    // touched that file, so the path does not filter it. Entries come newest first.
    auto log = b.log(root, "character/piper.yaml", 10);
    ASSERT_TRUE(log.has_value());
    ASSERT_EQ(log->size(), 2u);
    EXPECT_EQ((*log)[0].id, *second);
    EXPECT_EQ((*log)[0].author, "");
    EXPECT_EQ((*log)[1].id, *first);
    EXPECT_EQ((*log)[1].author, "Alice <a@x>");
    EXPECT_EQ((*log)[1].message, "first\nsecond line");
    EXPECT_FALSE((*log)[1].timestamp.empty());

    test::write_text(root + "/character/piper.yaml", "version: 2\n");
    auto third = b.commit(root, "bump", "bob");
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(*b.read_file_at_ref(root, "character/piper.yaml", *second), "version: 1\n");
    // With no revision, the working file is read.
    EXPECT_EQ(*b.read_file_at_ref(root, "character/piper.yaml", std::nullopt), "version: 2\n");
    // The file did not exist at the first revision, and this surfaces as path not found.
    auto missing = b.read_file_at_ref(root, "character/piper.yaml", *first);
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message().find("path not found in vesk workspace"), std::string::npos);
    EXPECT_TRUE(box.temp_files().empty());

    // Revert makes a new revision that restores version 1 in the working tree and becomes the
    // head.
    auto reverted = b.revert(root, *third);
    ASSERT_TRUE(reverted.has_value());
    EXPECT_EQ(test::read_text(root + "/character/piper.yaml"), "version: 1\n");
    EXPECT_EQ(*b.head_hash(root), *reverted);

    ASSERT_TRUE(b.create_branch(root, "feature").has_value());
    ASSERT_TRUE(b.switch_branch(root, "feature").has_value());
    EXPECT_EQ(*b.current_branch(root), "feature");
    EXPECT_EQ(*b.list_branches(root), (V{"feature", "main"}));
    // The tool's own message follows the not-found prefix.
    auto nobranch = b.resolve_branch_head(root, "nope");
    ASSERT_FALSE(nobranch.has_value());
    EXPECT_EQ(nobranch.error().message(), "VCS error: path not found in vesk workspace: error: branch 'nope' not found");
    ASSERT_TRUE(b.switch_branch(root, "main").has_value());
    // After switching back, a push with no remote or branch pushes main.
    ASSERT_TRUE(b.push(root, std::nullopt, std::nullopt).has_value());

    const std::string other = box.dir + "/other";
    // A second workspace cloned from the server sees the pushed state, and the same backend object
    // serves both roots.
    ASSERT_TRUE(VeskBackend::clone_repo("vesk://localhost:41337/tale", other).has_value());
    EXPECT_EQ(test::read_text(other + "/character/piper.yaml"), "version: 1\n");
    test::write_text(other + "/character/wren.yaml", "version: 1\n");
    auto from_other = b.commit(other, "add wren", "carol");
    ASSERT_TRUE(from_other.has_value());
    ASSERT_TRUE(b.push(other, "origin", "main").has_value());
    // A pull with no arguments brings in other's commit, which becomes root's head.
    ASSERT_TRUE(b.pull(root, std::nullopt, std::nullopt).has_value());
    EXPECT_EQ(*b.head_hash(root), *from_other);
    EXPECT_EQ(test::read_text(root + "/character/wren.yaml"), "version: 1\n");

    // Metadata is looked up by path or by path@revision. A number comes back as text. A text value
    // holding lines of key = value or key: value is split into pairs, including a pair with an
    // empty value.
    test::write_text(root + "/.vesk/file-metadata.json",
                     R"({"character/wren.yaml":{"kiv.provenance.prompt.address":"blake3:p1","seed":7},)"
                     R"("character/piper.yaml@)" + *second + R"(":"model = m1\nempty: "})");
    test::write_text(root + "/.vesk/blobs.json", R"({"blake3:p1":"a prompt \u00e9"})");
    auto meta = b.file_metadata_at_ref(root, "character/wren.yaml", "main");
    ASSERT_TRUE(meta.has_value() && meta->has_value());
    EXPECT_EQ(**meta, (FileMetadata{{"kiv.provenance.prompt.address", "blake3:p1"}, {"seed", "7"}}));
    EXPECT_EQ(*b.file_metadata_at_ref(root, "character/piper.yaml", *second), (FileMetadata{{"model", "m1"}, {"empty", ""}}));
    // When there is no entry for this path at main, the result is an empty optional inside a
    // success, not an error.
    EXPECT_EQ(*b.file_metadata_at_ref(root, "character/piper.yaml", "main"), std::nullopt);
    // The JSON escape in the blob comes back as UTF-8 bytes.
    EXPECT_EQ(*b.read_provenance_blob(root, "blake3:p1"), "a prompt \xC3\xA9");
    auto noblob = b.read_provenance_blob(root, "blake3:none");
    ASSERT_FALSE(noblob.has_value());
    EXPECT_EQ(noblob.error().message(), "VCS error: path not found in vesk workspace: error: blob 'blake3:none' not found");
    EXPECT_TRUE(box.temp_files().empty());
}

// The message names the failing step. A failed creation wraps the CLI error with the repository
// URL and stops after one run. A failed clone after a successful creation wraps the error with the
// quoted root.
TEST(VeskBackendFailures, InitReportsWhichStepFailed) {
    VeskSandbox box;
    const std::string root = box.dir + "/tale";
    box.script({R"({"stderr":"boom","exit":1})"});
    auto r = backend().init(root);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "VCS error: failed to create vesk repository 'vesk://localhost:41337/tale': VCS error: vesk CLI exited with "
              "code 1: boom");
    EXPECT_EQ(box.calls().size(), 1u);

    // Clears the recorded runs before the second attempt.
    box.clear_calls();
    box.script({R"({"stdout":"created"})", R"({"stderr":"no space","exit":2})"});
    r = backend().init(root);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "VCS error: failed to clone vesk repository to \"" + root +
                                       "\": VCS error: vesk CLI exited with code 2: no space");
}

TEST(VeskBackendFailures, HeadsThatCannotBeRead) {
    struct Case {
        const char* name;
        std::string output;
        bool branch;
        std::string expected;
    };
    // Whitespace-only history means no commits, and output without a Signature line is quoted
    // whole in the error. On a branch, even empty output is reported against that branch.
    const std::vector<Case> cases = {
        {"empty history", " \n", false, "VCS error: no commits in vesk workspace"},
        {"no signature", "Revision: 3\nDate: x", false, "VCS error: failed to parse signature from vesk history: Revision: 3\nDate: x"},
        {"empty branch", "", true, "VCS error: no commits found on branch 'dev'"},
        {"no signature on a branch", "garbage", true,
         "VCS error: failed to parse signature from vesk history on branch 'dev': garbage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VeskSandbox box;
        box.script({"{\"stdout\":" + test::json_quote(c.output) + "}"});
        auto r = c.branch ? backend().resolve_branch_head(box.dir, "dev") : backend().head_hash(box.dir);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), c.expected);
    }
}

// When branch show fails, push falls back to main.
TEST(VeskBackendFailures, PushFallsBackToMainWithoutACurrentBranch) {
    VeskSandbox box;
    box.script({R"({"stderr":"detached","exit":1})", R"({"stdout":"pushed"})"});
    ASSERT_TRUE(backend().push(box.dir, std::nullopt, std::nullopt).has_value());
    auto calls = box.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].argv, (V{"branch", "push", "main", "--fast-forward-merge", "--non-interactive"}));
}

// A staging failure returns the CLI error as it is, and the commit step never runs.
TEST(VeskBackendFailures, CommitStopsWhenStagingFails) {
    VeskSandbox box;
    box.script({R"({"stderr":"disk full","exit":5})"});
    auto r = backend().commit(box.dir, "m", "a");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "VCS error: vesk CLI exited with code 5: disk full");
    EXPECT_EQ(box.calls().size(), 1u);
}

// Reads through a temporary file must remove it on success and on each failure. A failed run is
// reported as path not found with its stderr, even when partial output was written. Bytes that are
// not UTF-8 are refused with the file named. A run that exits 0 without writing the file still
// fails with the missing-file error.
TEST(VeskBackendFailures, TemporaryFilesAreRemovedOnEveryPath) {
    struct Case {
        const char* name;
        std::string entry;
        bool blob;
        std::optional<std::string> content;  // on success
        std::string message;                 // on failure; "{temp}" stands for the path given after --output
    };
    const std::string missing = ": No such file or directory (os error 2)";
    const std::vector<Case> cases = {
        {"content read", R"({"write_output":"text \n"})", false, "text \n", ""},
        {"empty content", R"({"write_output":""})", true, "", ""},
        {"failed run", R"({"write_output":"partial","stderr":"x not found","exit":1})", false, std::nullopt,
         "VCS error: path not found in vesk workspace: x not found"},
        {"not UTF-8", R"({"write_output_hex":"61ff"})", false, std::nullopt,
         "VCS error: failed to read a.yaml at revision r1 from {temp}: stream did not contain valid UTF-8"},
        {"blob not UTF-8", R"({"write_output_hex":"ff"})", true, std::nullopt,
         "VCS error: failed to read hydrated provenance blob b:1 from {temp}: stream did not contain valid UTF-8"},
        {"success without a file", R"({"stdout":"done"})", false, std::nullopt,
         "VCS error: failed to read a.yaml at revision r1 from {temp}" + missing},
        {"blob success without a file", R"({"exit":0})", true, std::nullopt,
         "VCS error: failed to read hydrated provenance blob b:1 from {temp}" + missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VeskSandbox box;
        box.script({c.entry});
        auto r = c.blob ? backend().read_provenance_blob(box.dir, "b:1") : backend().read_file_at_ref(box.dir, "a.yaml", "r1");
        const auto calls = box.calls();
        ASSERT_EQ(calls.size(), 1u);
        // The --output value is next to last, just before --non-interactive.
        const std::string temp = calls[0].argv.at(calls[0].argv.size() - 2);
        EXPECT_EQ(os::parent_of(os::parent_of(temp)), box.dir + "/tmp");
        if (c.content) {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(*r, *c.content);
        } else {
            ASSERT_FALSE(r.has_value());
            std::string expected = c.message;
            // {temp} is six characters long and is replaced with the actual path.
            if (auto at = expected.find("{temp}"); at != std::string::npos) expected.replace(at, 6, temp);
            EXPECT_EQ(r.error().message(), expected);
        }
        EXPECT_TRUE(box.temp_files().empty());
    }
}

// With TMPDIR set to the relative tmp, the temporary file goes under the current directory, which
// is the sandbox. The repository's own tmp directory must stay empty.
TEST(VeskBackendFailures, RelativeTemporaryDirectoryStaysOutOfTheRepository) {
    VeskSandbox box;
    const std::string root = box.dir + "/repo";
    std::filesystem::create_directories(root + "/tmp");
    box.env.set("TMPDIR", "tmp");
    box.script({R"({"write_output":"id: kiv://tale/world/tale\n"})"});
    // The lambda runs at once, so the guard restores the current directory before the checks.
    auto r = [&] {
        test::CurrentDirGuard in(box.dir);
        return backend().read_file_at_ref(root, "repository.yaml", "r1");
    }();

    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, "id: kiv://tale/world/tale\n");
    const auto calls = box.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Index 7 is the value after --output in the read command.
    EXPECT_TRUE(calls[0].argv.at(7).starts_with(box.dir + "/tmp/")) << calls[0].argv.at(7);
    // value_or with a non-empty list makes an unreadable directory fail the check.
    EXPECT_EQ(os::list_dir(root + "/tmp").value_or(V{"?"}), V{});
    EXPECT_TRUE(box.temp_files().empty());
}

TEST(VeskBackendFailures, WorkingFileReadWithoutARevision) {
    VeskSandbox box;
    // Without a revision, the file is read straight from root/path, so no run happens and the
    // error names the joined path.
    auto r = backend().read_file_at_ref(box.dir, "nope.yaml", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "VCS error: failed to read " + box.dir + "/nope.yaml: No such file or directory (os error 2)");
    EXPECT_TRUE(box.calls().empty());
}

// A NUL in a root or a file name is refused as an I/O error. A root that is not valid UTF-8 is
// refused, with the byte escaped as \xFF. Both refusals come before any run, as the empty call
// list below shows.
TEST(VeskBackendFailures, PathsThatCannotBeHandedOnAreRefused) {
    VeskSandbox box;
    const VeskBackend b = backend();
    // The length argument keeps the NUL inside the path.
    const std::string nul_root = box.dir + std::string("/a\0b", 4);
    const std::string io_nul = "I/O error: file name contained an unexpected NUL byte";
    EXPECT_EQ(b.init(nul_root).error().message(), io_nul);
    EXPECT_EQ(b.commit(nul_root, "m", "a").error().message(), io_nul);
    EXPECT_EQ(b.head_hash(nul_root).error().message(), io_nul);
    EXPECT_EQ(b.read_file_at_ref(nul_root, "f", "r").error().message(), io_nul);
    // The file name is checked too, even for a working-file read that would run nothing.
    EXPECT_EQ(b.read_file_at_ref(box.dir, std::string("f\0g", 3), std::nullopt).error().message(), io_nul);
    EXPECT_EQ(b.add_remote(nul_root, "o", "u").error().message(), io_nul);
    EXPECT_EQ(VeskBackend::clone_repo("vesk://h/x", nul_root).error().message(), io_nul);

    const std::string bad_root = box.dir + "/bad\xFF";
    EXPECT_EQ(b.init(bad_root).error().message(),
              "VCS error: repository root is not valid Unicode: \"" + box.dir + "/bad\\xFF\"");
    EXPECT_EQ(VeskBackend::clone_repo("vesk://h/x", bad_root).error().message(),
              "VCS error: clone destination is not valid Unicode: \"" + box.dir + "/bad\\xFF\"");

    EXPECT_TRUE(box.calls().empty());

    // A NUL in a text that only becomes a command word is a start failure, after staging ran.
    box.script({R"({"stdout":"staged"})"});
    auto word = b.commit(box.dir, std::string("m\0x", 3), "a");
    ASSERT_FALSE(word.has_value());
    // The start failure names the executable path built from KIV_TEST_VESK_DIR.
    EXPECT_EQ(word.error().message(), "VCS error: failed to execute `" + std::string(KIV_TEST_VESK_DIR "/vesk") +
                                          "`: nul byte found in provided data. Is `" + KIV_TEST_VESK_DIR "/vesk" +
                                          "` installed and on $PATH?");
    EXPECT_EQ(box.calls().size(), 1u);
}

}  // namespace
}  // namespace kiv::repo
