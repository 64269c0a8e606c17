// Reading what is not a regular file: refused at once with one message, never waited on or read without end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/os/fs.hpp"
#include "core/repo/server/process_lock.hpp"

namespace fs = std::filesystem;

namespace {

// A read that blocks ends the test process instead of hanging the run.
class HangGuard {
public:
    HangGuard() { ::alarm(30); }
    ~HangGuard() { ::alarm(0); }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

class SpecialReads : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kiv-special-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = fs::canonical(tmpl).string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
    HangGuard guard_;
};

TEST_F(SpecialReads, OnlyARegularFileIsRead) {
    std::ofstream(dir_ + "/plain") << "content";
    fs::create_symlink("plain", dir_ + "/to-plain");
    ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", dir_ + "/to-fifo");
    fs::create_symlink("/dev/null", dir_ + "/to-device");
    fs::create_directory(dir_ + "/directory");
    const std::string latin1 = dir_ + "/fifo-\xE9";
    ASSERT_EQ(::mkfifo(latin1.c_str(), 0600), 0);

    for (const char* name : {"plain", "to-plain"}) {
        SCOPED_TRACE(name);
        auto r = kiv::os::read_file(dir_ + "/" + name);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(*r, "content");
    }
    struct Case {
        std::string path;
        std::string shown;  // the path as the message gives it
    };
    const std::vector<Case> refused = {
        {dir_ + "/fifo", dir_ + "/fifo"},
        {dir_ + "/to-fifo", dir_ + "/to-fifo"},
        {dir_ + "/to-device", dir_ + "/to-device"},
        {latin1, dir_ + "/fifo-\xEF\xBF\xBD"},
    };
    // A directory keeps the system's own answer.
    EXPECT_EQ(kiv::os::read_file(dir_ + "/directory").error(), kiv::os::IoError::at(dir_ + "/directory", EISDIR));
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        for (auto r : {kiv::os::read_file(c.path), kiv::os::read_utf8_file(c.path)}) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), kiv::os::IoError::other(c.shown + " is not a regular file"));
        }
    }
}

// The server's lock file is read to find its holder: one that is a FIFO is reported, not waited on.
TEST_F(SpecialReads, ALockFileThatIsAFifo) {
    const std::string lock_file = dir_ + "/vesk/pid";
    fs::create_directories(dir_ + "/vesk");
    ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0);
    kiv::repo::server::ProcessLock lock(lock_file);
    auto acquired = lock.try_acquire();
    ASSERT_FALSE(acquired.has_value());
    EXPECT_EQ(acquired.error().chain(), (std::vector<std::string>{"Failed to read PID lock file at " + lock_file,
                                                                  lock_file + " is not a regular file"}));
    auto pid = lock.read_daemon_pid();
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error().chain(), (std::vector<std::string>{"Failed to read PID from lock file at " + lock_file,
                                                             lock_file + " is not a regular file"}));
    struct stat st;
    ASSERT_EQ(::lstat(lock_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
