// Manifest paths as long as entity ids make them. The write walks beneath the root a component at a time, so
// it makes paths of PATH_MAX bytes (4096, the most the system takes whole) and more; every other call on an
// entity reaches its files by the same path, on both sides of that limit. Below them, the file calls that take
// such paths: links at their end, slashes at their end, and the failures of the walk beneath a root there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/model/manifest.hpp"
#include "core/os/beneath.hpp"
#include "core/os/fd.hpp"
#include "core/os/fs.hpp"
#include "core/repo/repository.hpp"
#include "tests/core/tree_support.hpp"

namespace kiv::repo {
namespace {

namespace fs = std::filesystem;
using model::EntityType;
using model::Manifest;

class LongPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kiv-long-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        sandbox_ = tmpl;
        root_ = (sandbox_ / "tale").string();
        Repository::init(root_, "tale", nullptr).value();
    }
    void TearDown() override { fs::remove_all(sandbox_); }

    // An id of many directories whose manifest, "<root>/character/<id>.yaml", is `length` bytes long.
    std::string id_for(std::size_t length) const {
        const std::size_t want = length - (root_ + "/character/.yaml").size();
        std::string id;
        while (want - id.size() > 150) id += std::string(99, 'd') + "/";
        return id + std::string(want - id.size(), 'p');
    }

    fs::path sandbox_;
    std::string root_;
};

TEST_F(LongPathsTest, EveryCallOnAnEntityReachesWhatTheWriteMade) {
    const EntityType character = EntityType::try_new("character").value();
    // Below the limit, at it, one past it, and long enough to take several runs of components.
    for (const std::size_t length : {std::size_t{PATH_MAX - 1}, std::size_t{PATH_MAX}, std::size_t{PATH_MAX + 1},
                                     std::size_t{3 * PATH_MAX + 100}}) {
        SCOPED_TRACE(length);
        const Repository repo = Repository::open(root_, nullptr).value();
        const std::string id = id_for(length);
        const std::string path = repo.manifest_path(character, id).value();
        ASSERT_EQ(path.size(), length);

        // Only a written manifest takes an id of many directories (a created one is checked against the schema).
        ASSERT_EQ(repo.write_manifest(Manifest::create("tale", "character", id, "Deep")).value(), path);
        auto read = repo.read_manifest(character, id);
        ASSERT_TRUE(read.has_value()) << read.error().message();
        EXPECT_EQ(read->name, "Deep");
        Manifest changed = repo.read_manifest_beneath(character, id).value();
        changed.name = "Deeper";
        ASSERT_EQ(repo.write_manifest(changed).value(), path);
        EXPECT_EQ(repo.read_manifest(character, id).value().name, "Deeper");

        auto deleted = repo.delete_entity(character, id, "ann");
        ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
        EXPECT_FALSE(repo.read_manifest(character, id).has_value());
        auto gone = repo.delete_entity(character, id, "ann");
        ASSERT_FALSE(gone.has_value());
        EXPECT_EQ(gone.error().message(), "manifest not found: " + path);
    }
}

}  // namespace
}  // namespace kiv::repo

namespace kiv::os {
namespace {

// A directory path of `length` bytes: `base` and components of 99 bytes, the last one what is left.
std::string deep_path(const std::string& base, std::size_t length) {
    std::string out = base;
    while (length - out.size() > 101) out += "/" + std::string(99, 'd');
    return out + "/" + std::string(length - out.size() - 1, 'e');
}

// Makes the absolute directory path `path` a component at a time (the system takes no path of PATH_MAX bytes
// or more whole) and opens it.
UniqueFd make_dirs(const std::string& path) {
    UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t from = 1; from < path.size();) {
        const std::size_t end = std::min(path.find('/', from), path.size());
        const std::string name = path.substr(from, end - from);
        from = end + 1;
        ::mkdirat(dir.get(), name.c_str(), 0777);  // the sandbox's own ancestors are there already
        dir = UniqueFd(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(dir) << path.substr(0, end);
    }
    return dir;
}

// Writes `text` to the file `name` of `dir` (an absolute name leaves `dir` aside).
void plant_at(int dir, const std::string& name, const std::string& text) {
    const UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    ASSERT_TRUE(fd) << name;
    ASSERT_TRUE(write_all(fd.get(), text).has_value()) << name;
}

bool is_link_at(int dir, const std::string& name) {
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

using LongFsTest = test::LinkSandbox;

// A write to a path that ends in links replaces the file they lead to and keeps them, whatever the length of
// the path: each link is read in its own directory, a relative target taken from there.
TEST_F(LongFsTest, AWriteThroughLinksAtTheEndReplacesWhatTheyLeadTo) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // (link, target): a link in the deep directory,
                                                                 // or an absolute one
        std::string lands;  // where the content arrives: in the deep directory, or absolute
        bool there;         // whether a file is there before the write
    };
    int row = 0;
    for (const std::size_t length : {std::size_t{PATH_MAX - 1000}, std::size_t{PATH_MAX + 600},
                                     std::size_t{2 * PATH_MAX + 800}}) {
        const std::string base = (sandbox_ / std::to_string(length)).string();
        const std::string far = base + "/far";
        const std::vector<Case> cases = {
            {"a relative target", {{"l", "../t"}}, "../t", true},
            {"an absolute target", {{"l", far + "/t"}}, far + "/t", true},
            {"a target not there yet", {{"l", "sub/fresh"}}, "sub/fresh", false},
            {"a chain: relative, absolute, relative", {{"l", "sub/l2"}, {"sub/l2", far + "/l3"}, {far + "/l3", "t"}},
             far + "/t", true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(length) + ": " + c.what);
            // A fresh tree for each row; the link's path is `length` bytes long.
            const std::string deep = deep_path(base + "/" + std::to_string(row++), length - 2);
            const UniqueFd dir = make_dirs(deep);
            make_dirs(deep + "/sub");
            make_dirs(far);
            const std::string path = deep + "/" + c.links.front().first;
            ASSERT_EQ(path.size(), length);
            for (const auto& [link, target] : c.links)
                ASSERT_EQ(::symlinkat(target.c_str(), dir.get(), link.c_str()), 0) << link;
            if (c.there) plant_at(dir.get(), c.lands, "old");

            auto w = os::write_file_atomic(path, "new");
            ASSERT_TRUE(w.has_value()) << w.error().message();
            EXPECT_EQ(os::read_file(join(deep, c.lands)).value_or("<unread>"), "new");
            for (const auto& [link, target] : c.links) EXPECT_TRUE(is_link_at(dir.get(), link)) << link;
        }
    }
}

// Runs `each` on every row twice, the written path's directory below PATH_MAX bytes and past it: a fresh
// directory each time, given by path and opened.
template <class Case, std::size_t N, class Each>
void each_row_at_two_lengths(const std::filesystem::path& sandbox, const Case (&cases)[N], Each each) {
    for (const std::size_t length : {std::size_t{PATH_MAX - 1000}, std::size_t{PATH_MAX + 600}}) {
        int row = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(length) + ": " + c.what);
            const std::string deep = deep_path((sandbox / std::to_string(length) / std::to_string(row++)).string(),
                                               length - 3);
            each(c, deep, make_dirs(deep));
        }
    }
}

// A write that takes more links than the system follows (40, counting those in the targets' directories) is
// refused as the system's own open refuses it, every link left as it was; a write that takes 40 goes through.
TEST_F(LongFsTest, AWriteThroughTooManyLinksIsRefused) {
    struct Case {
        const char* what;
        int chain;         // links l0 -> l1 -> ... at the end of the path, the last to "t" (or to "dl/t")
        bool through_dir;  // the last target passes through "dl", a link to the directory itself
        bool written;
    };
    const Case cases[] = {
        {"a chain of 40", 40, false, true},
        {"a chain of 41", 41, false, false},
        {"39 at the end and one on the way", 39, true, true},
        {"40 at the end and one on the way", 40, true, false},
        {"a loop", 0, false, false},
    };
    each_row_at_two_lengths(sandbox_, cases, [&](const Case& c, const std::string& deep, const UniqueFd& dir) {
        std::vector<std::pair<std::string, std::string>> links = {{"dl", "."}};
        for (int i = 0; i < c.chain; ++i)
            links.emplace_back("l" + std::to_string(i),
                               i + 1 < c.chain ? "l" + std::to_string(i + 1) : c.through_dir ? "dl/t" : "t");
        if (c.chain == 0) links.insert(links.end(), {{"l0", "m"}, {"m", "l0"}});
        for (const auto& [link, target] : links) ASSERT_EQ(::symlinkat(target.c_str(), dir.get(), link.c_str()), 0);
        plant_at(dir.get(), "t", "old");
        const std::string path = deep + "/l0";

        auto w = os::write_file_atomic(path, "new");
        if (c.written) {
            EXPECT_TRUE(w.has_value()) << w.error().message();
        } else {
            ASSERT_FALSE(w.has_value());
            EXPECT_EQ(w.error().message(), path + ": Too many levels of symbolic links (os error 40)");
        }
        EXPECT_EQ(os::read_file(deep + "/t").value_or("<unread>"), c.written ? "new" : "old");
        for (const auto& [link, target] : links) EXPECT_TRUE(is_link_at(dir.get(), link)) << link;
    });
}

// What the system's own open refuses on the way to the file is refused, every link left as it was, and the
// failure names the path, or the directory where a hop failed as the path followed so far spells it: a name
// with a slash after it must be a directory, whether the path or a link's target ends so.
TEST_F(LongFsTest, AWriteRefusedOnTheWayNamesWhereItStopped) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // (link, target) in the deep directory
        std::string written;                                     // below the deep directory
        std::string named;                                       // below it, what the failure names
        const char* text;
    };
    const Case cases[] = {
        {"a target ending in a slash, to a link to a file", {{"l", "m/"}, {"m", "t"}}, "l", "l",
         "Not a directory (os error 20)"},
        {"a target ending in a slash, to a link to a directory", {{"l", "m/"}, {"m", "sub"}}, "l", "l",
         "Is a directory (os error 21)"},
        {"a target ending in a slash, to nothing", {{"l", "none/"}}, "l", "l", "Is a directory (os error 21)"},
        {"the path ending in a slash, at a link to a file", {{"m", "t"}}, "m/", "m/", "Not a directory (os error 20)"},
        {"a relative hop through a file, from a link in another directory", {{"l", "sub/l2"}, {"sub/l2", "f/t"}}, "l",
         "sub/f", "Not a directory (os error 20)"},
    };
    each_row_at_two_lengths(sandbox_, cases, [&](const Case& c, const std::string& deep, const UniqueFd& dir) {
        make_dirs(deep + "/sub");
        plant_at(dir.get(), "t", "old");
        plant_at(dir.get(), "sub/f", "old");
        for (const auto& [link, target] : c.links)
            ASSERT_EQ(::symlinkat(target.c_str(), dir.get(), link.c_str()), 0) << link;

        auto w = os::write_file_atomic(deep + "/" + c.written, "new");
        ASSERT_FALSE(w.has_value());
        EXPECT_EQ(w.error().message(), deep + "/" + c.named + ": " + c.text);
        EXPECT_EQ(os::read_file(deep + "/t").value_or("<unread>"), "old");
        EXPECT_EQ(os::read_file(deep + "/sub/f").value_or("<unread>"), "old");
        for (const auto& [link, target] : c.links) EXPECT_TRUE(is_link_at(dir.get(), link)) << link;
    });
}

// A long path ending in slashes names the directory before them, also where the last run of components
// leaves nothing but slashes; a regular file with a slash after it is no directory and is not there.
TEST_F(LongFsTest, SlashesAtTheEndOfALongPath) {
    const std::string mid = deep_path((sandbox_ / "mid").string(), 3000);
    const std::string far = deep_path((sandbox_ / "far").string(), 5000);
    for (const std::string& dir : {mid, far}) plant_at(make_dirs(dir).get(), "f", "x");
    const std::string slashes(1200, '/');
    struct Case {
        const char* what;
        std::string path;
        bool directory;
    };
    const Case cases[] = {
        {"3000 bytes and 1200 slashes, a directory", mid + slashes, true},
        {"3000 bytes and 1200 slashes, a file", mid + "/f" + slashes, false},
        {"5000 bytes and a slash, a directory", far + "/", true},
        {"5000 bytes and two slashes, a directory", far + "//", true},
        {"5000 bytes and a slash, a file", far + "/f/", false},
        {"5000 bytes and two slashes, a file", far + "/f//", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.path.size(), std::size_t{PATH_MAX});
        EXPECT_EQ(is_directory(c.path), c.directory);
        EXPECT_EQ(exists(c.path), c.directory);
        auto there = try_exists(c.path);
        ASSERT_TRUE(there.has_value()) << there.error().message();
        EXPECT_EQ(*there, c.directory);
    }
}

// The root "root" in the sandbox, a directory deep enough below it that its paths pass PATH_MAX, and in that
// directory "file", a regular file, and links out: "l" to the directory "out", "f" to the file "out/victim".
class LongBeneathTest : public test::LinkSandbox {
protected:
    void SetUp() override {
        LinkSandbox::SetUp();
        test::plant_file(out_ / "victim", "precious");
        root_ = (sandbox_ / "root").string();
        deep_ = deep_path("d", PATH_MAX + 300 - root_.size());
        const RootDir root = RootDir::open_or_create(root_).value();
        const UniqueFd dir = root.open_dir(deep_, true).value();
        plant_at(dir.get(), "file", "x");
        ASSERT_EQ(::symlinkat(out_.c_str(), dir.get(), "l"), 0);
        ASSERT_EQ(::symlinkat((out_ / "victim").c_str(), dir.get(), "f"), 0);
    }

    std::string root_, deep_;
};

// A link out within a long path: the refusal names the path once, and the link by how many of its first
// bytes name it, unless the path is spelt otherwise there.
TEST_F(LongBeneathTest, ALinkOutIsNamedByItsLengthInTheLongPath) {
    const RootDir root = RootDir::open(root_).value();
    struct Case {
        const char* what;
        std::string relative;
        std::string link;  // relative to the root
        bool by_length;
    };
    const Case cases[] = {
        {"the link is the path", deep_ + "/f", deep_ + "/f", true},
        {"the link begins the path", deep_ + "/l/victim", deep_ + "/l", true},
        {"the path spells the way to the link otherwise", deep_ + "/./l/victim", deep_ + "/l", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = root_ + "/" + c.relative;
        const std::string link = root_ + "/" + c.link;
        ASSERT_GE(path.size(), std::size_t{PATH_MAX});
        auto w = root.write_file_atomic(c.relative, "new");
        ASSERT_FALSE(w.has_value());
        const std::string m = w.error().message();
        if (!c.by_length) {
            EXPECT_EQ(m, test::leaves_message(path, root_, link));
            continue;
        }
        const std::string head = "'" + path + "' leaves '" + root_ + "' through the symbolic link named by its first ";
        ASSERT_TRUE(m.starts_with(head)) << m;
        const std::size_t n = std::stoul(m.substr(head.size()));
        EXPECT_EQ(m, head + std::to_string(n) + " bytes");
        EXPECT_EQ(path.substr(0, n), link);
    }
    EXPECT_EQ(test::read_bytes(out_ / "victim"), "precious");
}

// A regular file where a directory is made: EEXIST where it takes the directory's own name, ENOTDIR where it
// stands on the way, as in a short path.
TEST_F(LongBeneathTest, AFileInTheWayOfDirectoriesMade) {
    const RootDir root = RootDir::open(root_).value();
    for (const auto& [relative, text] : {std::pair{deep_ + "/file", "File exists (os error 17)"},
                                         std::pair{deep_ + "/file/d/e", "Not a directory (os error 20)"}}) {
        SCOPED_TRACE(text);
        auto made = root.create_dir_all(relative);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().message(), root_ + "/" + relative + ": " + text);
    }
}

}  // namespace
}  // namespace kiv::os
