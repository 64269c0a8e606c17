// Writes confined to a tree: links planted in it that lead out are refused whatever the write, links that
// stay inside are followed, the root itself may be a link, and a path may be as deep as the file system
// allows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/os/beneath.hpp"
#include "core/os/fs.hpp"
#include "tests/core/swap_on_open.hpp"
#include "tests/core/tree_support.hpp"

namespace kiv::os {
namespace {

namespace fs = std::filesystem;

using test::plant_file;
using test::read_bytes;

// Plants the link `link` (below `root`, its directories made) pointing at `target`.
void plant_link(const fs::path& root, const std::string& link, const std::string& target) {
    // Makes the directories above the link first, so a case can plant sub/x/abs without creating
    // sub/x itself.
    fs::create_directories((root / link).parent_path());
    // The target is stored as given, so a relative target resolves from the link's own directory,
    // not from the root.
    fs::create_symlink(target, root / link);
}

// "d/d/.../d", `depth` components.
std::string nested(int depth) {
    std::string out = "d";
    // For example, nested(3) gives "d/d/d": the first component, then one "/d" for each of the
    // rest.
    for (int i = 1; i < depth; ++i) out += "/d";
    return out;
}

// The root "root" in the sandbox, beside "out" with the file "victim".
class BeneathTest : public test::LinkSandbox {
protected:
    // Every test starts from root/sub/inside holding "old" and out/victim holding "precious";
    // sandbox_ and out_ come from LinkSandbox.
    void SetUp() override {
        LinkSandbox::SetUp();
        root_ = sandbox_ / "root";
        fs::create_directories(root_ / "sub");
        plant_file(out_ / "victim", "precious");
        plant_file(root_ / "sub" / "inside", "old");
    }

    // Builds the message a refusal must carry from the full path asked for, the root, and the full
    // path of the link it names.
    std::string leaves(const std::string& relative, const std::string& link) const {
        return test::leaves_message(root_ / relative, root_, root_ / link);
    }

    fs::path root_;
};

using Op = std::function<std::expected<void, IoError>(const RootDir&)>;

// rel is captured by value, so the returned Op stays valid after the argument is gone.
Op write_op(std::string rel) {
    return [rel](const RootDir& r) { return r.write_file_atomic(rel, "new"); };
}

TEST_F(BeneathTest, EveryWriteRefusesALinkThatLeadsOut) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // (link below the root, its target)
        std::string link;                                        // the link the refusal names
        std::string relative;
        Op op;
    };
    // out_ is kept as text so that targets can be absolute paths into the outside directory.
    const std::string out = out_.string();
    // Each case plants its links, runs one operation and must be refused. The dangling target
    // out/new shows a refusal even where following the link would create a file rather than
    // overwrite one.
    const std::vector<Case> cases = {
        {"a file link, absolute", {{"f", out + "/victim"}}, "f", "f", write_op("f")},
        {"a file link, relative", {{"f", "../out/victim"}}, "f", "f", write_op("f")},
        {"a dangling file link", {{"f", out + "/new"}}, "f", "f", write_op("f")},
        {"a file link in a subdirectory", {{"sub/f", "../../out/victim"}}, "sub/f", "sub/f", write_op("sub/f")},
        {"a directory link, write", {{"d", out}}, "d", "d/victim", write_op("d/victim")},
        {"a directory link, exclusive create", {{"d", out}}, "d", "d/x",
         [](const RootDir& r) { return r.create_file_exclusive("d/x", "new", 0666); }},
        {"a directory link, empty file", {{"d", out}}, "d", "d/x",
         [](const RootDir& r) { return r.create_new_file("d/x", 0666); }},
        {"a directory link, directories", {{"d", out}}, "d", "d/x/y",
         [](const RootDir& r) { return r.create_dir_all("d/x/y"); }},
        {"a directory link, removal", {{"d", out}}, "d", "d/victim",
         [](const RootDir& r) { return r.remove_file("d/victim"); }},
        {"a directory link, lock", {{"d", out}}, "d", "d/x.lock",
         [](const RootDir& r) -> std::expected<void, IoError> {
             // lock_exclusive yields a lock rather than void, so only its error is lifted into the
             // Op's result, and the lock is dropped at once.
             auto lock = r.lock_exclusive("d/x.lock");
             if (!lock) return std::unexpected(lock.error());
             return {};
         }},
        {"a directory link, a store's directory", {{"d", out}}, "d", "d/x",
         [](const RootDir& r) -> std::expected<void, IoError> {
             // Only the error matters here; the opened directory is dropped.
             auto dir = r.open_dir("d/x", true);
             if (!dir) return std::unexpected(dir.error());
             return {};
         }},
        {"an absolute link that climbs out after naming the root", {{"d", root_.string() + "/sub/../../out"}}, "d",
         "d/victim", write_op("d/victim")},
        {"a chain of links, the last leading out", {{"a", "sub/b"}, {"sub/b", "../../out"}}, "sub/b", "a/victim",
         write_op("a/victim")},
        {"a chain of three links, the last leading out", {{"a", "sub/b"}, {"sub/b", "c"}, {"sub/c", "../../out"}},
         "sub/c", "a/victim", write_op("a/victim")},
        {"an absolute link in a subdirectory", {{"sub/x/abs", out}}, "sub/x/abs", "sub/x/abs/victim",
         write_op("sub/x/abs/victim")},
        {"an absolute link in a subdirectory, removal", {{"sub/x/abs", out}}, "sub/x/abs", "sub/x/abs/victim",
         [](const RootDir& r) { return r.remove_file("sub/x/abs/victim"); }},
        {"a link to the root's parent", {{"sub/up", "../.."}}, "sub/up", "sub/up/out/victim",
         write_op("sub/up/out/victim")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Links are planted for each case and removed at its end, so every case sees only its own
        // links.
        for (const auto& [link, target] : c.links) plant_link(root_, link, target);
        // The snapshot is taken after planting, so the links themselves do not count as a change,
        // while any file made or rewritten inside or outside fails the comparison below.
        const auto before = test::snapshot(sandbox_);
        auto root = RootDir::open(root_.string());
        ASSERT_TRUE(root.has_value());
        auto r = c.op(*root);
        ASSERT_FALSE(r.has_value());
        // The message must name the link that leads out, which for a chain is the last link, not
        // the first one written through: with a -> sub/b -> ../../out it names sub/b.
        EXPECT_EQ(r.error().message(), leaves(c.relative, c.link));
        EXPECT_EQ(test::snapshot(sandbox_), before);  // nothing changed, inside or out
        for (const auto& [link, target] : c.links) fs::remove(root_ / link);
    }
}

TEST_F(BeneathTest, LinksThatStayInsideAreFollowed) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;
        std::string written;  // written through the links
        std::string lands;    // where the content arrives, below the root
    };
    const std::vector<Case> cases = {
        {"a file link, relative", {{"f", "sub/inside"}}, "f", "sub/inside"},
        {"a file link, absolute", {{"f", root_.string() + "/sub/inside"}}, "f", "sub/inside"},
        {"a file link to a file not there yet", {{"f", "sub/fresh"}}, "f", "sub/fresh"},
        {"a directory link", {{"d", "sub"}}, "d/inside", "sub/inside"},
        {"a link up to the root", {{"sub/up", ".."}}, "sub/up/sub/inside", "sub/inside"},
        {"a link that climbs and comes back", {{"sub/side", "../sub"}}, "sub/side/inside", "sub/inside"},
        {"a chain of links", {{"a", "b"}, {"b", "sub/inside"}}, "a", "sub/inside"},
        {"a chain of four links, one relative to a subdirectory",
         {{"a", "b"}, {"b", "c"}, {"c", "sub/d"}, {"sub/d", "inside"}}, "a", "sub/inside"},
        {"a chain of directory links", {{"d1", "d2"}, {"d2", "sub/d3"}, {"sub/d3", "."}}, "d1/inside", "sub/inside"},
        {"an absolute file link in a subdirectory", {{"sub/x/abs", root_.string() + "/sub/inside"}}, "sub/x/abs",
         "sub/inside"},
        {"an absolute directory link two levels down", {{"sub/x/y/abs", root_.string() + "/sub"}},
         "sub/x/y/abs/inside", "sub/inside"},
        {"an absolute link to an absolute link", {{"sub/x/a1", root_.string() + "/sub/x/a2"},
                                                  {"sub/x/a2", root_.string() + "/sub/inside"}},
         "sub/x/a1", "sub/inside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // sub/inside is reset to "old" before every case, because the case before it replaced the
        // content with "new".
        plant_file(root_ / "sub" / "inside", "old");
        for (const auto& [link, target] : c.links) plant_link(root_, link, target);
        auto root = RootDir::open(root_.string());
        ASSERT_TRUE(root.has_value());
        auto r = root->write_file_atomic(c.written, "new");
        ASSERT_TRUE(r.has_value()) << r.error().message();
        // The write lands where the links resolve; for example, d/inside through d -> sub reaches
        // sub/inside.
        EXPECT_EQ(read_bytes(root_ / c.lands), "new");
        for (const auto& [link, target] : c.links) EXPECT_TRUE(fs::is_symlink(root_ / link));  // kept as links
        for (const auto& [link, target] : c.links) fs::remove(root_ / link);
        // Removes the file made by the "not there yet" case; for a missing path fs::remove returns
        // false without throwing, so the other cases pass through it.
        fs::remove(root_ / "sub" / "fresh");
    }
    // Across all the cases, nothing reached the file outside the root.
    EXPECT_EQ(read_bytes(out_ / "victim"), "precious");
}

// Uses two names for one root, a direct link and a link to that link; through each, writes must
// reach root_.
TEST_F(BeneathTest, TheRootItselfMayBeALink) {
    fs::create_symlink(root_, sandbox_ / "link-to-root");
    fs::create_symlink("link-to-root", sandbox_ / "link-to-link");
    for (const char* name : {"link-to-root", "link-to-link"}) {
        auto root = RootDir::open((sandbox_ / name).string());
        ASSERT_TRUE(root.has_value());
        ASSERT_TRUE(root->create_dir_all("made/below").has_value());
        ASSERT_TRUE(root->write_file_atomic("made/below/f", name).has_value());
        EXPECT_EQ(read_bytes(root_ / "made" / "below" / "f"), name);
        // An absolute link naming the root by the caller's path stays inside too.
        fs::create_symlink((sandbox_ / name / "sub").string(), root_ / "abs");
        ASSERT_TRUE(root->write_file_atomic("abs/inside", name).has_value());
        EXPECT_EQ(read_bytes(root_ / "sub" / "inside"), name);
        // Removed so the next name can plant abs again, since create_symlink throws when the name
        // already exists.
        fs::remove(root_ / "abs");
    }
}

// A failure names the path asked for beside the system's text; a missing file keeps the system's text alone.
// A link swapped in under the name after the walk has judged it is refused by the open itself, so the read
// never takes in a file outside the root.
TEST_F(BeneathTest, AReadRefusesALinkSwappedInAfterTheWalk) {
    // value() throws if the open fails, which ends the test.
    const RootDir root = RootDir::open(root_.string()).value();
    // The swap is armed only after the root is open, so opening the root cannot trigger it. The
    // first open of an entry named inside then replaces sub/inside with a link to out/victim.
    const test::SwapOnOpen swap("inside", (out_ / "victim").string());
    auto read = root.read_file("sub/inside");
    ASSERT_TRUE(swap.swapped());
    // On an unexpected success, the failure message shows what was read.
    ASSERT_FALSE(read.has_value()) << "read through the link: " << *read;
    // The error is the system's ELOOP text after the full path asked for, not the "leaves" message
    // of a refusal made by the walk.
    EXPECT_EQ(read.error().message(),
              (root_ / "sub" / "inside").string() + ": Too many levels of symbolic links (os error 40)");
}

TEST_F(BeneathTest, PlainFailuresNameThePath) {
    // l1 and l2 point at each other, a loop that the system reports as error 40.
    fs::create_symlink("l2", root_ / "l1");
    fs::create_symlink("l1", root_ / "l2");
    plant_file(root_ / "file", "x");
    auto root = RootDir::open(root_.string());
    ASSERT_TRUE(root.has_value());
    struct Case {
        const char* what;
        std::expected<void, IoError> result;
        std::string message;
    };
    // This is the prefix of most expected messages: the full path asked for, then the system's
    // text.
    const std::string r = root_.string() + "/";
    // Every operation runs while the array is built, in the order listed, and all are checked only
    // afterwards.
    const Case cases[] = {
        {"a loop of links", root->write_file_atomic("l1", "x"),
         r + "l1: Too many levels of symbolic links (os error 40)"},
        {"a missing directory", root->write_file_atomic("none/f", "x"), "No such file or directory (os error 2)"},
        // As mkdir -p has it: the file takes the directory's own name, or stands on the way to it.
        {"a file where a directory is made", root->create_dir_all("file"), r + "file: File exists (os error 17)"},
        {"a file where a directory is made in it", root->create_dir_all("file/d"),
         r + "file/d: Not a directory (os error 20)"},
        {"a file where its directory is asked for", root->create_dir_all("file/."),
         r + "file/.: Not a directory (os error 20)"},
        {"a file where a directory is walked", root->write_file_atomic("file/d", "x"),
         r + "file/d: Not a directory (os error 20)"},
        {"a directory under the name", root->write_file_atomic("sub", "x"), r + "sub: Is a directory (os error 21)"},
        {"an exclusive create of a taken name", root->create_file_exclusive("file", "y", 0666),
         r + "file: File exists (os error 17)"},
        {"a taken name, even by a dangling link", root->create_new_file("l1", 0666),
         r + "l1: File exists (os error 17)"},
        {"a removal of a directory", root->remove_file("sub"), r + "sub: Is a directory (os error 21)"},
        {"climbing out by name", root->write_file_atomic("sub/../../out/victim", "x"),
         "'" + (root_ / "sub/../../out/victim").string() + "' leaves '" + root_.string() + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(c.result.error().message(), c.message);
    }
    // The file and victim keep their content, so no failed call wrote into them.
    EXPECT_EQ(read_bytes(root_ / "file"), "x");
    EXPECT_EQ(read_bytes(out_ / "victim"), "precious");
    // Opening a regular file as the root fails with its path and the not-a-directory error.
    EXPECT_EQ(RootDir::open((root_ / "file").string()).error().message(), r + "file: Not a directory (os error 20)");
}

// Depth is the file system's to bound: many directories made in one call, and files written below them.
// Links are bounded apart from that, by the kernel's own count.
TEST_F(BeneathTest, DeepPathsAreMadeInOneCall) {
    auto root = RootDir::open(root_.string());
    ASSERT_TRUE(root.has_value());
    // Depths 41 and 42 sit just past the 40 links that the link test allows, and 200 lies far past
    // it, so path components are not counted the way links are.
    for (int depth : {41, 42, 64, 200}) {
        SCOPED_TRACE(depth);
        // For example, depth 3 gives "t3/d/d/d"; the prefix keeps each depth's tree apart from the
        // others.
        const std::string dir = "t" + std::to_string(depth) + "/" + nested(depth);
        auto made = root->create_dir_all(dir);
        ASSERT_TRUE(made.has_value()) << made.error().message();
        EXPECT_TRUE(fs::is_directory(root_ / dir));
        // Files in fresh directories just as deep: the write makes none itself, the directories come first.
        const std::string fresh = "f" + std::to_string(depth) + "/" + nested(depth);
        // With true, open_dir makes the whole chain of fresh directories: nothing else creates
        // f<depth>/..., yet the writes below succeed in it.
        auto opened = root->open_dir(fresh, true);
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        // Both trees, the one made by create_dir_all and the one made by open_dir, take a write,
        // an exclusive create and a removal at full depth.
        for (const std::string& at : {dir, fresh}) {
            auto w = root->write_file_atomic(at + "/m.yaml", "deep");
            ASSERT_TRUE(w.has_value()) << w.error().message();
            EXPECT_EQ(read_bytes(root_ / at / "m.yaml"), "deep");
            auto c = root->create_file_exclusive(at + "/n.yaml", "new", 0666);
            ASSERT_TRUE(c.has_value()) << c.error().message();
            ASSERT_TRUE(root->remove_file(at + "/n.yaml").has_value());
        }
    }
}

TEST_F(BeneathTest, LinksAreCountedAsTheKernelCountsThem) {
    // l0 -> l1 -> ... -> l<n-1> -> sub/inside: n links followed for one write.
    for (int links : {40, 41}) {
        SCOPED_TRACE(links);
        const std::string dir = "chain" + std::to_string(links);
        fs::create_directories(root_ / dir);
        // Built by append: GCC 12 warns falsely (-Wrestrict) on "l" + std::to_string(i) once inlined.
        auto name = [](int i) { return std::string(1, 'l').append(std::to_string(i)); };
        // With links = 3 this gives l0 -> l1, l1 -> l2 and l2 -> ../sub/inside; the last target is
        // relative to chain3, so it climbs to the root's sub.
        for (int i = 0; i < links; ++i)
            fs::create_symlink(i + 1 < links ? name(i + 1) : "../sub/inside", root_ / dir / name(i));
        auto root = RootDir::open(root_.string());
        ASSERT_TRUE(root.has_value());
        // The content is the count, so the read-back shows which run wrote it.
        auto w = root->write_file_atomic(dir + "/l0", std::to_string(links));
        // 40 links are followed, and 41 are refused with ELOOP and the path asked for, which is
        // the kernel's limit of 40 links for one lookup.
        if (links <= 40) {
            ASSERT_TRUE(w.has_value()) << w.error().message();
            EXPECT_EQ(read_bytes(root_ / "sub" / "inside"), std::to_string(links));
        } else {
            ASSERT_FALSE(w.has_value());
            EXPECT_EQ(w.error().message(),
                      (root_ / dir / "l0").string() + ": Too many levels of symbolic links (os error 40)");
        }
    }
}

TEST_F(BeneathTest, WritesLeaveNoTemporaryFileAndKeepPermissions) {
    auto root = RootDir::open(root_.string());
    ASSERT_TRUE(root.has_value());
    ::chmod((root_ / "sub" / "inside").c_str(), 0640);
    ASSERT_TRUE(root->write_file_atomic("sub/inside", "replaced").has_value());
    ASSERT_TRUE(root->create_file_exclusive("sub/created", "made", 0600).has_value());
    ASSERT_TRUE(root->create_new_file("sub/empty", 0600).has_value());
    // The snapshot lists every entry below root_, so a temporary file left by any of the three
    // writes would show up as an extra key.
    EXPECT_EQ(test::snapshot(root_), (std::map<std::string, std::string>{{"sub", "<dir>"},
                                                                          {"sub/created", "made"},
                                                                          {"sub/empty", ""},
                                                                          {"sub/inside", "replaced"}}));
    // Masking with perms::all drops the set-id and sticky bits before the comparison.
    EXPECT_EQ(fs::status(root_ / "sub" / "inside").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // remove_file also removes a file that was just created empty.
    ASSERT_TRUE(root->remove_file("sub/empty").has_value());
    EXPECT_FALSE(fs::exists(root_ / "sub" / "empty"));
}

TEST_F(BeneathTest, ALockFileMustBeARegularFile) {
    // A FIFO is placed under the lock's name to test the regular-file check.
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    auto root = RootDir::open(root_.string());
    ASSERT_TRUE(root.has_value());
    auto fifo = root->lock_exclusive("fifo");  // would block forever if opened for reading as it is
    ASSERT_FALSE(fifo.has_value());
    // The FIFO is refused with this message of its own rather than with a system error.
    EXPECT_EQ(fifo.error().message(), (root_ / "fifo").string() + " is not a regular file");
    // A missing lock file is created, and as a regular file.
    auto lock = root->lock_exclusive("sub/the.lock");
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
    EXPECT_TRUE(fs::is_regular_file(root_ / "sub" / "the.lock"));
}

}  // namespace
}  // namespace kiv::os
