// The remotes file of a workspace: our TOML writer, reading it back, and what add and remove do with a file
// they cannot read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/repo/toml/table.hpp"
#include "core/repo/vcs_vesk.hpp"
#include "tests/core/tree_support.hpp"
#include "tests/core/vesk_test_support.hpp"

namespace kiv::repo {
namespace {

using test::VeskSandbox;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(TomlStringTable, WritesOneQuotedLinePerKeyAndReadsBack) {
    struct Case {
        std::map<std::string, std::string> table;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"origin", "vesk://h:1/x"}}, "origin = \"vesk://h:1/x\"\n"},
        {{{"b", "2"}, {"a", "1"}, {"B", "0"}}, "B = \"0\"\na = \"1\"\nb = \"2\"\n"},
        {{{"-_A9z", "x"}}, "-_A9z = \"x\"\n"},
        {{{"my remote", "u"}}, "\"my remote\" = \"u\"\n"},
        {{{"", "x"}}, "\"\" = \"x\"\n"},
        {{{"a.b", "x"}}, "\"a.b\" = \"x\"\n"},
        {{{"\xC3\xA9", "\xC3\xA9"}}, "\"\xC3\xA9\" = \"\xC3\xA9\"\n"},
        {{{"k\"", "q\"b\\s\tt\nn\r\b\f\x01\x1F\x7F end"}},
         "\"k\\\"\" = \"q\\\"b\\\\s\\tt\\nn\\r\\b\\f\\u0001\\u001f\\u007F end\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto text = write_toml_string_table(c.table);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text);
        auto back = read_toml_top_level(*text);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        // The size check together with the lookup of each key means the text reads back to exactly
        // the written keys and values.
        ASSERT_EQ(back->size(), c.table.size());
        for (const auto& [k, v] : c.table) EXPECT_EQ(back->at(k), v);
    }
    // A value that is not valid UTF-8 makes the writer fail instead of producing text.
    EXPECT_FALSE(write_toml_string_table({{"k", "bad\xFF"}}).has_value());
}

// A missing workspace lists nothing. Adding a name that already exists replaces its URL, and the
// file is rewritten sorted by name.
TEST(VeskRemotes, AddListAndRemove) {
    VeskSandbox box;
    const VeskBackend b("vesk://localhost:41337", "default");
    const std::string root = box.dir + "/ws";
    const std::string file = root + "/.vesk/remotes.toml";

    // list_remotes returns an expected value, and this dereference takes success for granted.
    EXPECT_EQ(*b.list_remotes(root), Pairs{});
    ASSERT_TRUE(b.remove_remote(root, "origin").has_value());
    EXPECT_FALSE(std::filesystem::exists(root));  // nothing written without a file

    ASSERT_TRUE(b.add_remote(root, "b", "vesk://b/1").has_value());
    ASSERT_TRUE(b.add_remote(root, "a", "vesk://a/1").has_value());
    ASSERT_TRUE(b.add_remote(root, "b", "vesk://b/2").has_value());
    EXPECT_EQ(*b.list_remotes(root), (Pairs{{"a", "vesk://a/1"}, {"b", "vesk://b/2"}}));
    EXPECT_EQ(test::read_text(file), "a = \"vesk://a/1\"\nb = \"vesk://b/2\"\n");

    // Removing an absent name still succeeds and leaves the file byte for byte the same.
    ASSERT_TRUE(b.remove_remote(root, "zzz").has_value());
    EXPECT_EQ(test::read_text(file), "a = \"vesk://a/1\"\nb = \"vesk://b/2\"\n");
    ASSERT_TRUE(b.remove_remote(root, "a").has_value());
    ASSERT_TRUE(b.remove_remote(root, "b").has_value());
    // Removing the last remote leaves an empty file rather than deleting it.
    EXPECT_EQ(test::read_text(file), "");
    EXPECT_EQ(*b.list_remotes(root), Pairs{});
    // Directory order is not fixed, so the names are sorted before comparing.
    auto left = *os::list_dir(root + "/.vesk");
    std::sort(left.begin(), left.end());
    // The lock file stays (removing it would race with a waiting writer); no temporary file is left.
    EXPECT_EQ(left, (std::vector<std::string>{"remotes.toml", "remotes.toml.lock"}));
}

TEST(VeskRemotes, FilesWrittenByHandAreRead) {
    VeskSandbox box;
    const VeskBackend b("vesk://localhost:41337", "default");
    test::write_text(box.dir + "/.vesk/remotes.toml", "# mine\n'z' = 'literal'\n\"a b\" = \"x\\u00e9\"\nk = \"\"\"v\"\"\"\n");
    EXPECT_EQ(*b.list_remotes(box.dir), (Pairs{{"a b", "x\xC3\xA9"}, {"k", "v"}, {"z", "literal"}}));
}

// For each bad file, listing falls back to empty, while add and remove both fail with a message
// that names the file and the reader's reason. The "not TOML" case has an empty problem, so only
// the advice at the end is checked there.
TEST(VeskRemotes, AnUnreadableFileListsNothingAndIsNeverOverwritten) {
    struct Case {
        const char* name;
        std::string content;
        std::string problem;  // how the message ends before the advice
    };
    const std::vector<Case> cases = {
        {"a value that is not a string", "origin = \"vesk://o\"\nport = 5\n", "the value of \"port\" is not a string"},
        {"a table", "origin = \"vesk://o\"\n[extra]\nk = \"v\"\n", "the value of \"extra\" is not a string"},
        {"not TOML", "origin = = \"x\"\n", ""},
        {"not UTF-8", "origin = \"\xFF\"\n", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VeskSandbox box;
        const VeskBackend b("vesk://localhost:41337", "default");
        const std::string file = box.dir + "/.vesk/remotes.toml";
        test::write_text(file, c.content);
        EXPECT_EQ(*b.list_remotes(box.dir), Pairs{});
        // The braced list runs add before remove, and neither call may succeed.
        for (auto r : {b.add_remote(box.dir, "new", "vesk://n"), b.remove_remote(box.dir, "origin")}) {
            ASSERT_FALSE(r.has_value());
            const std::string m = r.error().message();
            EXPECT_TRUE(m.starts_with("VCS error: remotes file " + file + " cannot be read: ")) << m;
            EXPECT_TRUE(m.ends_with(c.problem + "; fix or remove it before changing remotes")) << m;
        }
        // Even after both failed calls, the file keeps its original bytes.
        EXPECT_EQ(test::read_text(file), c.content);
    }
}

// A regular file at ".vesk" blocks creating the directory, and the error carries that path and the
// system's text.
TEST(VeskRemotes, WriteFailuresNameThePathWithTheSystemText) {
    VeskSandbox box;
    const VeskBackend b("vesk://localhost:41337", "default");
    test::write_text(box.dir + "/.vesk", "a file where the directory should be");
    auto r = b.add_remote(box.dir, "o", "u");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "VCS error: " + box.dir + "/.vesk: File exists (os error 17)");

    // With a directory where the remotes file should be, listing still gives nothing, but adding
    // fails.
    std::filesystem::create_directories(box.dir + "/dir/.vesk/remotes.toml");
    EXPECT_EQ(*b.list_remotes(box.dir + "/dir"), Pairs{});
    EXPECT_FALSE(b.add_remote(box.dir + "/dir", "o", "u").has_value());
}

// A remotes file or .vesk directory linked outside the workspace (a clone can carry such links) is never
// written through; one linked inside it is.
TEST(VeskRemotes, LinksOutOfTheWorkspaceAreRefused) {
    namespace fs = std::filesystem;
    // In both cases the link leads to a sandbox folder outside the workspace whose remotes file
    // already holds "origin".
    struct Case {
        const char* what;
        std::string link;    // below the workspace
        std::string target;  // below the sandbox
        std::vector<std::string> refused;  // the path each refusal names (add, remove), below the workspace
        bool on_read;  // refused by the read under the lock, which says the file cannot be read
    };
    const std::vector<Case> cases = {
        {"the file", ".vesk/remotes.toml", "out/remotes.toml", {".vesk/remotes.toml", ".vesk/remotes.toml"}, true},
        {"the directory", ".vesk", "out", {".vesk", ".vesk/remotes.toml.lock"}, false},
    };
    // For the file link, the lock is taken in the real .vesk and the read under it refuses, so
    // both calls report the file as unreadable. For the directory link, add is refused at ".vesk"
    // and remove at the lock file path, without that wrapping.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VeskSandbox box;
        const VeskBackend b("vesk://localhost:41337", "default");
        const std::string ws = box.dir + "/ws";
        fs::create_directories(ws + "/.vesk");
        fs::create_directories(box.dir + "/out");
        test::write_text(box.dir + "/out/remotes.toml", "origin = \"vesk://o\"\n");
        // The real file or directory is removed first so the link can take its name. In the file
        // case nothing exists there yet, so the call removes nothing.
        fs::remove(ws + "/" + c.link);
        fs::create_symlink(box.dir + "/" + c.target, ws + "/" + c.link);
        // The outside folder is snapshotted here and compared after both calls, to show that
        // nothing was written through the link.
        const auto before = test::snapshot(box.dir + "/out");
        // Array elements are initialized in order, so add runs before remove.
        const std::expected<void, KivError> results[] = {b.add_remote(ws, "new", "vesk://n"),
                                                         b.remove_remote(ws, "origin")};
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_FALSE(results[i].has_value());
            const std::string leaves = test::leaves_message(ws + "/" + c.refused[i], ws, ws + "/" + c.link);
            EXPECT_EQ(results[i].error().message(),
                      c.on_read ? "VCS error: remotes file " + ws + "/.vesk/remotes.toml cannot be read: " + leaves +
                                      "; fix or remove it before changing remotes"
                                : "VCS error: " + leaves);
        }
        EXPECT_EQ(test::snapshot(box.dir + "/out"), before);
    }

    // A relative link from ".vesk" to "config" stays inside the workspace, so the write goes
    // through it into config/remotes.toml.
    VeskSandbox box;
    const VeskBackend b("vesk://localhost:41337", "default");
    const std::string ws = box.dir + "/ws";
    fs::create_directories(ws + "/config");
    fs::create_symlink("config", ws + "/.vesk");
    ASSERT_TRUE(b.add_remote(ws, "o", "vesk://o").has_value());
    EXPECT_EQ(test::read_text(ws + "/config/remotes.toml"), "o = \"vesk://o\"\n");
}

}  // namespace
}  // namespace kiv::repo
