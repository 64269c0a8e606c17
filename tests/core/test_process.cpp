// Child processes as the system starts them: the signal state and standard input they get, and what happens
// when their outputs can no longer be watched.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "core/os/fd.hpp"
#include "core/os/fs.hpp"
#include "core/os/process.hpp"
#include "tests/core/vesk_test_support.hpp"

namespace kiv::os {
namespace {

// The value of a "Name:\t..." line of /proc/<pid>/status text.
std::string status_field(const std::string& status, const std::string& name) {
    const std::string key = name + ":\t";
    auto at = status.find(key);
    if (at == std::string::npos) return "<missing " + name + ">";
    at += key.size();
    return status.substr(at, status.find('\n', at) - at);
}

// Ignores and blocks signals the way an interpreter does, for the lifetime of the object.
class InheritedSignalState {
public:
    InheritedSignalState() {
        for (int i = 0; i < kIgnoredCount; ++i) ::sigaction(kIgnored[i], nullptr, &old_actions_[i]);
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        for (int sig : kIgnored) ::sigaction(sig, &ignore, nullptr);
        sigset_t block;
        ::sigemptyset(&block);
        ::sigaddset(&block, SIGUSR2);
        ::sigaddset(&block, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &block, &old_mask_);
    }
    ~InheritedSignalState() {
        ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
        for (int i = 0; i < kIgnoredCount; ++i) ::sigaction(kIgnored[i], &old_actions_[i], nullptr);
    }

private:
    static constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ, SIGHUP, SIGINT};
    static constexpr int kIgnoredCount = std::size(kIgnored);
    struct sigaction old_actions_[kIgnoredCount]{};
    sigset_t old_mask_{};
};

TEST(ChildProcess, StartsWithDefaultSignalsAndAnEmptyMask) {
    test::VeskSandbox box;
    InheritedSignalState inherited;
    const std::vector<std::string> args = {"/proc/self/status"};

    auto captured = run_captured("cat", args, std::nullopt);
    ASSERT_TRUE(captured.has_value()) << captured.error().message();

    const std::string out_path = box.dir + "/detached.out";
    auto out = open_truncated(out_path, 0600);
    ASSERT_TRUE(out.has_value());
    auto pid = spawn_detached("cat", args, out->get());
    ASSERT_TRUE(pid.has_value()) << pid.error().message();
    while (!try_reap(*pid)) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    const std::pair<const char*, std::string> children[] = {{"captured", captured->out},
                                                            {"detached", test::read_text(out_path)}};
    for (const auto& [name, status] : children) {
        SCOPED_TRACE(name);
        // Signals 32 and 33 are the C library's own (its spawn leaves them ignored); no other may be.
        const unsigned long long ignored = std::stoull(status_field(status, "SigIgn"), nullptr, 16);
        EXPECT_EQ(ignored & ~0x180000000ULL, 0u) << std::hex << ignored;
        EXPECT_EQ(status_field(status, "SigBlk"), "0000000000000000");
    }
}

TEST(ChildProcess, StandardInputIsEmpty) {
    // Our own standard input holds data; a child that reads its input must see none of it.
    int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "inherited", 9), 9);
    ::close(p[1]);
    ::dup2(p[0], STDIN_FILENO);
    ::close(p[0]);

    auto run = run_captured("cat", {}, std::nullopt);

    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ASSERT_TRUE(run.has_value()) << run.error().message();
    EXPECT_TRUE(run->status.success());
    EXPECT_EQ(run->out, "");
}

// Lowers the descriptor limit below the two pipes being watched, so the next poll fails with EINVAL.
void starve_poll(int) {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = 1;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

TEST(ChildProcess, WatchFailureEndsAndReapsTheChild) {
    test::VeskSandbox box;
    const std::string pid_file = box.dir + "/child.pid";
    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    struct sigaction handler{}, old{};
    handler.sa_handler = starve_poll;  // no SA_RESTART: the first poll is interrupted, the next one fails
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &old), 0);

    // The child makes our poll fail, then would keep its outputs open for a long while.
    auto run = run_captured("/bin/sh", {"-c", "echo $$ > \"$0\"; kill -USR1 $PPID; exec sleep 30", pid_file},
                            std::nullopt);

    ::setrlimit(RLIMIT_NOFILE, &limits);
    ::sigaction(SIGUSR1, &old, nullptr);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message(), "Invalid argument (os error 22)");
    // The child was ended and collected: it is no longer ours to wait for.
    const pid_t child = static_cast<pid_t>(std::stol(test::read_text(pid_file)));
    errno = 0;
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace kiv::os
