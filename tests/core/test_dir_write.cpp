// The writes under every file the system changes, on odd trees and file systems: each removal and each write
// is flushed in its directory (through the file system when the directory cannot be read), a failed write
// leaves nothing behind, a link under a replaced name is replaced itself, and lock files are opened for
// writing (for reading where the caller may only read them) and must be regular files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/os/beneath.hpp"
#include "core/os/dir_write.hpp"
#include "core/os/fs.hpp"
#include "core/os/pending_file.hpp"
#include "tests/core/sync_probe.hpp"
#include "tests/core/tree_support.hpp"

namespace kiv::os {
namespace {

namespace fs = std::filesystem;

using test::plant_file;
using test::read_bytes;
using test::SyncCall;
using test::SyncProbe;

// The root "root" in the sandbox, with the file "sub/inside".
class DirWriteTest : public test::LinkSandbox {
protected:
    void SetUp() override {
        LinkSandbox::SetUp();
        root_ = sandbox_ / "root";
        plant_file(root_ / "sub" / "inside", "old");
    }

    RootDir tree() const { return RootDir::open(root_.string()).value(); }
    std::string at(const std::string& relative) const { return (root_ / relative).string(); }

    fs::path root_;
};

// The access mode a descriptor was opened with, from what the kernel shows of it.
int access_mode(int fd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    while (info >> key) {
        if (key == "flags:") {
            std::string octal;
            info >> octal;
            return static_cast<int>(std::stol(octal, nullptr, 8)) & O_ACCMODE;
        }
        std::getline(info, key);
    }
    return -1;
}

// A Unix socket bound at `path`; it stays there when the descriptor is closed.
void plant_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

using Step = std::function<std::expected<void, IoError>()>;

// Every removal and every write flushes the directory that holds the name, so a crash after the call
// returns cannot bring a removed manifest back or lose a new one.
TEST_F(DirWriteTest, RemovalsAndWritesFlushTheirDirectory) {
    const RootDir root = tree();
    struct Case {
        const char* what;
        Step step;
    };
    const Case cases[] = {
        {"a removal beneath a root", [&] { return root.remove_file("sub/inside"); }},
        {"a removal by path", [&] { return os::remove_file(at("sub/inside")); }},
        {"a replacement beneath a root", [&] { return root.write_file_atomic("sub/inside", "new"); }},
        {"a replacement by path", [&] { return os::write_file_atomic(at("sub/inside"), "new"); }},
        {"an exclusive create", [&] { return root.create_file_exclusive("sub/made", "new", 0666); }},
        {"an empty file", [&] { return root.create_new_file("sub/made", 0666); }},
        {"a pending file committed",
         [&]() -> std::expected<void, IoError> {
             auto file = PendingFile::create(root.open_dir("sub", false).value(), "x");
             if (!file) return std::unexpected(file.error());
             if (auto w = file->write("new"); !w) return w;
             return file->commit("made");
         }},
        {"a directory made beneath a root", [&] { return root.create_dir_all("sub/dir"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plant_file(root_ / "sub" / "inside", "old");
        fs::remove(root_ / "sub" / "made");
        fs::remove(root_ / "sub" / "dir");
        SyncProbe probe;
        auto r = c.step();
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_TRUE(probe.flushed_after_changes(at("sub").c_str()));
    }
}

// A writer may hold write and search permission on a directory but not read permission (mode 0300): the
// directory cannot be opened to flush it, so the file system is flushed instead, never nothing. Where no file
// of it can be opened either (a link is removed), every file system is flushed as a last resort.
TEST_F(DirWriteTest, ADirectoryThatCannotBeReadIsFlushedThroughItsFileSystem) {
    const std::string sub = at("sub");
    fs::create_symlink("inside", root_ / "sub" / "link");
    EXPECT_TRUE(test::run_unprivileged(sandbox_, [&] {
        if (::chmod(sub.c_str(), 0300) != 0) return false;
        const RootDir root = tree();
        const std::string any;                // syncfs through any file of the file system
        const std::string everything = "*";  // sync: every file system
        struct Case {
            const char* what;
            Step step;
            std::string flushed;  // a file the syncfs went through, or one of the two above
        };
        const Case cases[] = {
            {"a replacement", [&] { return root.write_file_atomic("sub/inside", "new"); }, sub + "/inside"},
            {"a removal beneath a root", [&] { return root.remove_file("sub/inside"); }, any},
            {"an exclusive create", [&] { return root.create_file_exclusive("sub/made", "new", 0666); },
             sub + "/made"},
            {"a removal by path", [&] { return os::remove_file(sub + "/made"); }, any},
            {"an empty file", [&] { return root.create_new_file("sub/empty", 0666); }, sub + "/empty"},
            {"a directory made", [&] { return root.create_dir_all("sub/dir"); }, any},
            {"a link removed", [&] { return root.remove_file("sub/link"); }, everything},
        };
        bool passed = true;
        for (const auto& c : cases) {
            SyncProbe probe;
            auto r = c.step();
            const bool flushed = c.flushed == everything ? probe.everything_flushed()
                                 : c.flushed.empty()     ? probe.file_system_flushed(root_.c_str())
                                                         : probe.flushed(c.flushed.c_str(), SyncCall::Syncfs);
            if (!r || !flushed) std::fprintf(stderr, "%s: %s\n", c.what, r ? "not flushed" : r.error().message().c_str());
            passed = passed && r && flushed;
        }
        return passed;
    }));
}

// A write that fails halfway (here at a file-size limit) removes its temporary file and leaves the target
// as it was; the failure names the path.
TEST_F(DirWriteTest, AFailedWriteLeavesNoTemporaryFile) {
    const std::string big(4096, 'x');
    const RootDir root = tree();
    const auto before = test::snapshot(root_);
    EXPECT_TRUE(test::run_forked([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
        struct Case {
            const char* what;
            Step step;
            std::string message;  // empty: not checked
        };
        const std::string too_large = ": File too large (os error 27)";
        const Case cases[] = {
            {"a replacement beneath a root", [&] { return root.write_file_atomic("sub/inside", big); },
             at("sub/inside") + too_large},
            {"a replacement by path", [&] { return os::write_file_atomic(at("sub/inside"), big); },
             at("sub/inside") + too_large},
            {"an exclusive create", [&] { return root.create_file_exclusive("sub/new", big, 0666); },
             at("sub/new") + too_large},
            {"an exclusive create by path", [&] { return os::create_file_exclusive(at("sub/new"), big, 0666); },
             at("sub/new") + too_large},
            {"a pending file",
             [&]() -> std::expected<void, IoError> {
                 auto file = PendingFile::create(root.open_dir("sub", false).value(), "x");
                 if (!file) return std::unexpected(file.error());
                 if (auto w = file->write(big); !w) return w;
                 return file->commit("new");
             },
             ""},
        };
        bool passed = true;
        for (const auto& c : cases) {
            auto r = c.step();
            const bool ok = !r.has_value() && (c.message.empty() || r.error().message() == c.message) &&
                            test::snapshot(root_) == before;
            if (!ok) std::fprintf(stderr, "%s: %s\n", c.what, r ? "written" : r.error().message().c_str());
            passed = passed && ok;
        }
        return passed;
    }));
}

// A link under the name is replaced itself: what it leads to is neither followed for its permission bits
// nor refused for being a directory, and stays as it was.
TEST_F(DirWriteTest, ReplacingALinkReplacesTheLinkItself) {
    plant_file(root_ / "private", "secret");
    ASSERT_EQ(::chmod(at("private").c_str(), 0600), 0);
    const mode_t mask = ::umask(022);
    struct Case {
        const char* what;
        std::string target;
    };
    const Case cases[] = {
        {"a link to a directory", "sub"},
        {"a link to a file with other permissions", "private"},
        {"a dangling link", "gone"},
    };
    auto dir = open_dir_path(root_.string());
    ASSERT_TRUE(dir.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root_ / "name");
        fs::create_symlink(c.target, root_ / "name");
        auto r = replace_file_at(dir->get(), "name", "new");
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_FALSE(fs::is_symlink(root_ / "name"));
        EXPECT_EQ(read_bytes(root_ / "name"), "new");
        struct stat st;
        ASSERT_EQ(::lstat(at("name").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);  // a new file's bits, not the link's or its target's
    }
    ::umask(mask);
    EXPECT_EQ(read_bytes(root_ / "private"), "secret");
    EXPECT_EQ(fs::status(root_ / "private").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_bytes(root_ / "sub" / "inside"), "old");
}

using Locker = std::function<std::expected<UniqueFd, IoError>(const std::string& relative)>;

// Both ways to a lock file: beneath a root and by path.
std::vector<std::pair<const char*, Locker>> lockers(const RootDir& root, const fs::path& root_path) {
    return {{"beneath a root", [&root](const std::string& rel) { return root.lock_exclusive(rel); }},
            {"by path", [root_path](const std::string& rel) { return lock_exclusive((root_path / rel).string()); }}};
}

// An exclusive lock over NFS needs a descriptor open for writing.
TEST_F(DirWriteTest, ALockFileIsOpenedForWriting) {
    const RootDir root = tree();
    for (const auto& [how, lock] : lockers(root, root_)) {
        SCOPED_TRACE(how);
        for (const char* name : {"sub/new.lock", "sub/inside"}) {  // created, and found
            auto fd = lock(name);
            ASSERT_TRUE(fd.has_value()) << fd.error().message();
            EXPECT_EQ(access_mode(fd->get()), O_WRONLY);
            EXPECT_TRUE(fs::is_regular_file(root_ / name));
        }
    }
    EXPECT_EQ(read_bytes(root_ / "sub" / "inside"), "old");  // opened, never truncated
}

// Where the caller may only read the lock file (another user's, made at 0644), it is opened for reading: a
// local lock works on either, so every user of a shared tree can take it. Its own lock files it still opens
// for writing.
TEST_F(DirWriteTest, ALockFileThisUserMayOnlyReadIsOpenedForReading) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user in a child";
    plant_file(root_ / "sub" / "theirs.lock", "");
    fs::permissions(root_ / "sub" / "theirs.lock", fs::perms(0644));
    for (const fs::path& dir : {sandbox_, root_, root_ / "sub"}) fs::permissions(dir, fs::perms(0777));
    EXPECT_TRUE(test::run_as_nobody([&] {
        const RootDir root = tree();
        bool passed = true;
        for (const auto& [how, lock] : lockers(root, root_)) {
            for (const auto& [name, mode] : {std::pair{"sub/theirs.lock", O_RDONLY}, {"sub/mine.lock", O_WRONLY}}) {
                auto fd = lock(name);
                const bool ok = fd && access_mode(fd->get()) == mode;
                if (!ok) std::fprintf(stderr, "%s, %s: %s\n", how, name, fd ? "other mode" : fd.error().message().c_str());
                passed = passed && ok;
            }
        }
        return passed;
    }));
}

TEST_F(DirWriteTest, ALockFileMustBeARegularFileReachedWithoutBlocking) {
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    plant_socket(at("socket"));
    fs::create_directories(root_ / "dir");
    const RootDir root = tree();
    for (const auto& [how, lock] : lockers(root, root_)) {
        SCOPED_TRACE(how);
        for (const char* name : {"fifo", "socket", "dir"}) {
            SCOPED_TRACE(name);
            auto fd = lock(name);
            ASSERT_FALSE(fd.has_value());
            EXPECT_EQ(fd.error().message(), at(name) + " is not a regular file");
        }
    }
    // By path no link is followed: a link under the name is refused as the system refuses it.
    fs::create_symlink("sub/inside", root_ / "link");
    auto linked = lock_exclusive(at("link"));
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().message(), at("link") + ": Too many levels of symbolic links (os error 40)");
}

// A holder that removes its lock file before letting go leaves the waiter locking the file the name holds
// afterwards, never the removed one, so a third caller cannot hold the lock beside it.
TEST_F(DirWriteTest, ALockWaiterEndsOnTheFileUnderTheName) {
    const std::string path = at("sub/guard");
    auto first = lock_exclusive(path);
    ASSERT_TRUE(first.has_value());
    std::atomic<bool> waiting{false};
    std::expected<UniqueFd, IoError> second = std::unexpected(IoError::other("not run"));
    std::thread waiter([&] {
        waiting = true;
        second = lock_exclusive(path);
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it reach the lock
    ASSERT_TRUE(remove_file(path).has_value());
    first->reset();
    waiter.join();
    ASSERT_TRUE(second.has_value()) << second.error().message();
    struct stat held, named;
    ASSERT_EQ(::fstat(second->get(), &held), 0);
    ASSERT_EQ(::stat(path.c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
}

}  // namespace
}  // namespace kiv::os
