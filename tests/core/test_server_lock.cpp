#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/repo/server/process_lock.hpp"
#include "test_server_support.hpp"
#include "tree_support.hpp"

using kiv::repo::server::parse_lock_pid;
using kiv::repo::server::ProcessLock;
using namespace kiv_server_test;

namespace {

const std::string own_pid = std::to_string(::getpid());

class LockTest : public ServerTest {
protected:
    std::string lock_file() const { return lock_path(kiv_dir_); }
};

}  // namespace

TEST(LockPidTest, ParsesOnlyValidProcessIds) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> pid;
        std::string error;
    };
    const Case cases[] = {
        {"4242", 4242, ""},
        {"+17", 17, ""},
        {"007", 7, ""},
        {"0", 0, ""},
        {"2147483647", 2147483647u, ""},
        // Would be a negative pid_t: a process group or every process.
        {"2147483648", std::nullopt, "number too large to fit in target type"},
        {"4294967295", std::nullopt, "number too large to fit in target type"},
        {"99999999999999999999999", std::nullopt, "number too large to fit in target type"},
        {"", std::nullopt, "cannot parse integer from empty string"},
        {"+", std::nullopt, "invalid digit found in string"},
        {"-1", std::nullopt, "invalid digit found in string"},
        {"12ab", std::nullopt, "invalid digit found in string"},
        {"1 2", std::nullopt, "invalid digit found in string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_lock_pid(c.text);
        if (c.pid) {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(*r, *c.pid);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().chain(), std::vector<std::string>{c.error});
        }
    }
}

TEST_F(LockTest, TryAcquireJudgesWhatTheLockFileHolds) {
    const std::string dead = std::to_string(dead_pid());
    enum Outcome { Acquired, Held, Failed };
    struct Case {
        std::string name;
        std::optional<std::string> content;  // none: no lock file
        Outcome outcome;
        std::vector<std::string> chain;  // for Failed
        std::string event;               // an event that must have been emitted
    };
    const std::string at = " at " + lock_file();
    const Case cases[] = {
        {"no lock file", std::nullopt, Acquired, {}, "Acquired process lock (placeholder PID written)"},
        {"dead holder", dead, Acquired, {}, "Removing stale lock file (PID " + dead + " no longer running)"},
        {"dead holder with white space", "  " + dead + "\n", Acquired, {}, ""},
        {"dead holder with plus sign", "+" + dead, Acquired, {}, ""},
        {"live holder (this process)", own_pid, Held, {},
         "Vesk server is already running (lock held by PID " + own_pid + ")"},
        // Another user's process answers the probe with EPERM: still alive.
        {"live holder (init)", "1", Held, {}, ""},
        {"process id 0", "0", Held, {}, ""},
        {"garbage", "not a pid", Failed,
         {"Failed to parse PID from lock file" + at, "invalid digit found in string"}, ""},
        {"empty", "", Failed, {"Failed to parse PID from lock file" + at, "cannot parse integer from empty string"},
         ""},
        {"negative", "-1", Failed, {"Failed to parse PID from lock file" + at, "invalid digit found in string"}, ""},
        {"beyond the process id range", "3000000000", Failed,
         {"Failed to parse PID from lock file" + at, "number too large to fit in target type"}, ""},
        {"not UTF-8", "12\xff", Failed,
         {"Failed to read PID lock file" + at, lock_file() + ": stream did not contain valid UTF-8"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(kiv_dir_ + "/vesk");
        if (c.content) write_text(lock_file(), *c.content);
        EventRecorder events;
        ProcessLock lock(lock_file());
        auto r = lock.try_acquire();
        switch (c.outcome) {
            case Acquired:
                ASSERT_TRUE(r.has_value()) << r.error().display_chain();
                EXPECT_TRUE(*r);
                EXPECT_TRUE(lock.acquired());
                EXPECT_EQ(read_text(lock_file()), own_pid);
                break;
            case Held:
                ASSERT_TRUE(r.has_value()) << r.error().display_chain();
                EXPECT_FALSE(*r);
                EXPECT_FALSE(lock.acquired());
                EXPECT_EQ(read_text(lock_file()), *c.content);
                break;
            case Failed:
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().chain(), c.chain);
                // A malformed lock is reported, never replaced.
                EXPECT_EQ(read_text(lock_file()), *c.content);
                break;
        }
        if (!c.event.empty()) {
            EXPECT_TRUE(events.find(c.event)) << c.event;
        }
        // Nothing but the lock file: no temporary file of its creation is left beside it.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(kiv_dir_ + "/vesk"))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"pid"});
    }
}

// The probe of a live process that belongs to another user answers EPERM: that process is alive, so its lock
// holds. Probed from a child that has dropped to an unprivileged user, against this (privileged) process.
TEST_F(LockTest, LiveProcessOfAnotherUserHoldsTheLock) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user in a child";
    constexpr uid_t nobody = 65534;
    write_text(lock_file(), own_pid);
    // The child must reach the lock's directory and create its files there.
    std::filesystem::permissions(root_, std::filesystem::perms(0755));
    std::filesystem::permissions(kiv_dir_, std::filesystem::perms(0755));
    ASSERT_EQ(::chown((kiv_dir_ + "/vesk").c_str(), nobody, nobody), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(10);
        ProcessLock lock(lock_file());
        auto r = lock.try_acquire();
        ::_exit(!r ? 11 : *r ? 12 : 0);  // 0: held by a live process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop privileges, 11: failed, 12: taken over";
    EXPECT_EQ(read_text(lock_file()), own_pid);
}

// In a lock directory shared by several users, the guard file another user left behind has the usual mode
// (0644): this user may only read it, and still takes the lock on it, so the step stays guarded.
TEST_F(LockTest, AGuardFileOfAnotherUserIsLockedReadOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user in a child";
    const std::string guard = lock_file() + ".guard";
    write_text(guard, "");
    // Only the guard file's mode keeps the other user out: everything else is open to it.
    std::filesystem::permissions(guard, std::filesystem::perms(0644));
    for (const std::string& dir : {root_, kiv_dir_, kiv_dir_ + "/vesk"})
        std::filesystem::permissions(dir, std::filesystem::perms(0777));

    EXPECT_TRUE(kiv::test::run_as_nobody([&] {
        ProcessLock lock(lock_file());
        auto taken = lock.try_acquire();
        if (!taken || !*taken) {
            std::fprintf(stderr, "try_acquire: %s\n", taken ? "held" : taken.error().display_chain().c_str());
            return false;
        }
        auto released = lock.release();
        if (!released) std::fprintf(stderr, "release: %s\n", released.error().display_chain().c_str());
        return released.has_value() && !std::filesystem::exists(lock_file());
    }));
}

// A guard that cannot be locked stops the step instead of letting it run unguarded.
TEST_F(LockTest, AGuardThatCannotBeLockedIsAnError) {
    const std::string guard = lock_file() + ".guard";
    const std::vector<std::string> refused{"Failed to lock guard file at " + guard, guard + " is not a regular file"};
    std::filesystem::create_directories(guard);  // no lock can be taken on a directory
    {
        ProcessLock lock(lock_file());
        auto r = lock.try_acquire();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().chain(), refused);
        EXPECT_FALSE(std::filesystem::exists(lock_file()));
    }
    std::filesystem::remove(guard);
    ProcessLock lock(lock_file());
    ASSERT_TRUE(lock.try_acquire().value());
    std::filesystem::create_directories(guard);
    auto released = lock.release();
    ASSERT_FALSE(released.has_value());
    EXPECT_EQ(released.error().chain(), refused);
    EXPECT_EQ(read_text(lock_file()), own_pid);
    std::filesystem::remove(guard);
}

TEST_F(LockTest, LockDirectoryThatCannotBeMade) {
    write_text(root_ + "/plain-file", "x");
    ProcessLock lock(root_ + "/plain-file/vesk/pid");
    auto r = lock.try_acquire();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"Failed to create lock directory for process lock",
                                                           root_ + "/plain-file/vesk: Not a directory (os error 20)"}));
}

TEST_F(LockTest, ReleaseRemovesOnlyTheLockThisHolderWrote) {
    struct Case {
        std::string name;
        void (*meanwhile)(ProcessLock&, const std::string& path);
        bool file_kept;
    };
    const Case cases[] = {
        {"placeholder still there", [](ProcessLock&, const std::string&) {}, false},
        {"server id written by this holder",
         [](ProcessLock& l, const std::string& path) {
             ASSERT_TRUE(l.write_daemon_pid(777777).has_value());
             EXPECT_EQ(read_text(path), "777777");
         },
         false},
        {"taken over by another holder", [](ProcessLock&, const std::string& path) { write_text(path, "1"); }, true},
        {"removed by someone else", [](ProcessLock&, const std::string& path) { std::filesystem::remove(path); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(kiv_dir_ + "/vesk");
        {
            ProcessLock lock(lock_file());
            ASSERT_TRUE(lock.try_acquire().value());
            c.meanwhile(lock, lock_file());
            ASSERT_TRUE(lock.release().has_value());
            EXPECT_FALSE(lock.acquired());
        }
        EXPECT_EQ(std::filesystem::exists(lock_file()), c.file_kept);
    }
}

TEST_F(LockTest, DroppingAHolderReleasesOnlyItsOwnLock) {
    {
        ProcessLock lock(lock_file());
        ASSERT_TRUE(lock.try_acquire().value());
    }
    EXPECT_FALSE(std::filesystem::exists(lock_file()));

    write_text(lock_file(), own_pid);
    {
        ProcessLock lock(lock_file());
        ASSERT_FALSE(lock.try_acquire().value());
    }
    EXPECT_EQ(read_text(lock_file()), own_pid);
}

TEST_F(LockTest, ReadDaemonPid) {
    ProcessLock lock(lock_file());
    EXPECT_EQ(lock.read_daemon_pid().value(), std::nullopt);

    write_text(lock_file(), " 4321\n");
    EXPECT_EQ(lock.read_daemon_pid().value(), 4321u);

    write_text(lock_file(), "  pid?\n");
    auto bad = lock.read_daemon_pid();
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().chain(), (std::vector<std::string>{"Failed to parse PID 'pid?' from lock file at " +
                                                                 lock_file(),
                                                             "invalid digit found in string"}));
}

// Many callers at once, with no lock file or a stale one: exactly one may come out holding the lock, and none
// may fail. Without one step for test-and-replace, two callers that both found the stale lock would each
// remove it and both end up holding it.
TEST_F(LockTest, RacingCallersAcquireExactlyOnce) {
    constexpr int callers = 8;
    const std::string dead = std::to_string(dead_pid());
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove_all(kiv_dir_ + "/vesk");
        if (round % 4 != 0) write_text(lock_file(), dead);
        std::vector<std::unique_ptr<ProcessLock>> locks;
        for (int i = 0; i < callers; ++i) locks.push_back(std::make_unique<ProcessLock>(lock_file()));
        std::atomic<int> ready{0};
        std::atomic<int> winners{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < callers; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < callers) std::this_thread::yield();
                auto r = locks[i]->try_acquire();
                if (!r) ++failures;
                else if (*r) ++winners;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(winners.load(), 1);
        EXPECT_EQ(read_text(lock_file()), own_pid);
    }
}
