#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/repo/server/process_manager.hpp"
#include "core/repo/server/server_manager.hpp"
#include "test_server_support.hpp"

using kiv::repo::server::ServerManager;
using kiv::repo::server::VeskProcessManager;
using std::chrono::milliseconds;
using namespace kiv_server_test;

namespace {

class ManagerTest : public ServerTest {
protected:
    // The base SetUp runs before a port is picked. Each test then has a port of its own, and tests
    // that start more than one server choose further ports themselves.
    void SetUp() override {
        ServerTest::SetUp();
        port_ = free_port();
    }

    // Short periods, so that the failing cases end quickly; a start that works ends at its first good check.
    ServerManager manager(milliseconds period = milliseconds(10000)) const { return manager_for(kiv_dir_, period); }
    // max_retries = 2 allows two wait periods, each of length `period`, with a 50ms pause between
    // checks. A failed period is not followed by a second start, as ServerThatNeverBecomesHealthy
    // checks.
    ServerManager manager_for(const std::string& kiv_dir, milliseconds period) const {
        return ServerManager{.kiv_dir = kiv_dir,
                             .check_timeout = milliseconds(2000),
                             .startup_timeout = period,
                             .health_interval = milliseconds(50),
                             .max_retries = 2,
                             .port = port_,
                             .server_command = stand_in_command()};
    }

    // Probes the port directly, without going through the manager. value_or(false) counts a health
    // check that errors as unhealthy.
    bool healthy() const { return VeskProcessManager::health_check(port_, milliseconds(2000)).value_or(false); }
    bool lock_exists() const { return std::filesystem::exists(lock_path(kiv_dir_)); }

    // Zero until SetUp; some tests later point it at another port so that healthy() probes that
    // one.
    std::uint16_t port_ = 0;
};

}  // namespace

TEST_F(ManagerTest, FreshStart) {
    configure(kiv_dir_, port_);
    EventRecorder events;
    auto r = manager().ensure_running();
    ASSERT_TRUE(r.has_value()) << r.error().display_chain();

    // Exactly one process was started for this directory, and it is the pid that the "Wrote daemon
    // PID" event reports.
    const auto pids = started(kiv_dir_);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(healthy());
    // The lock is released once the server answers, so no file remains after a successful start.
    EXPECT_FALSE(lock_exists());
    EXPECT_NE(read_text(log_path(kiv_dir_)).find("veskserver stand-in starting"), std::string::npos);

    // The lock held this process's id, then the server's, and was released after the server answered.
    auto acquired = events.find("Acquired process lock (placeholder PID written)");
    ASSERT_TRUE(acquired);
    EXPECT_EQ(acquired->fields.at("pid"), std::to_string(::getpid()));
    auto wrote = events.find("Wrote daemon PID to lock file");
    ASSERT_TRUE(wrote);
    EXPECT_EQ(wrote->fields.at("daemon_pid"), std::to_string(pids[0]));
    EXPECT_EQ(wrote->fields.at("lock_file"), lock_path(kiv_dir_));
    const auto messages = events.messages();
    // Other events may fall between these, but these must appear in this order.
    const std::vector<std::string> order = {"Ensuring Vesk server is running",
                                            "Acquired process lock (placeholder PID written)",
                                            "Vesk server started in detached mode",
                                            "Wrote daemon PID to lock file",
                                            "Vesk daemon spawned in detached mode, waiting for health check",
                                            "Vesk server is running and healthy",
                                            "Released process lock"};
    // Each search resumes from the previous match, so a message that appears only before its
    // predecessor is reported as missing or out of order.
    auto at = messages.begin();
    for (const auto& m : order) {
        at = std::find(at, messages.end(), m);
        ASSERT_NE(at, messages.end()) << "missing or out of order: " << m;
    }
}

// A lock that names a dead process does not block the start. It is replaced by this caller's lock,
// and that lock is removed after the start like any other.
TEST_F(ManagerTest, StaleLockIsReplacedAndRemovedAfterTheStart) {
    configure(kiv_dir_, port_);
    const std::string dead = std::to_string(dead_pid());
    write_text(lock_path(kiv_dir_), dead);
    EventRecorder events;
    auto r = manager().ensure_running();
    ASSERT_TRUE(r.has_value()) << r.error().display_chain();
    EXPECT_TRUE(events.find("Removing stale lock file (PID " + dead + " no longer running)"));
    EXPECT_EQ(started(kiv_dir_).size(), 1u);
    EXPECT_TRUE(healthy());
    EXPECT_FALSE(lock_exists());
}

TEST_F(ManagerTest, LiveHolderWithAHealthyServerIsTrusted) {
    configure(kiv_dir_, port_);
    // The server is started and made healthy outside the manager, and its pid is written into the
    // lock as if another holder had done this.
    auto pid = VeskProcessManager(kiv_dir_, stand_in_command()).start();
    ASSERT_TRUE(pid.has_value()) << pid.error().display_chain();
    ASSERT_TRUE(VeskProcessManager::wait_for_healthy(port_, milliseconds(20000), milliseconds(50)).has_value());
    write_text(lock_path(kiv_dir_), std::to_string(*pid));

    EventRecorder events;
    auto r = manager().ensure_running();
    ASSERT_TRUE(r.has_value()) << r.error().display_chain();
    // The manager trusts the existing server and starts nothing. It leaves the other holder's lock
    // content untouched.
    EXPECT_EQ(started(kiv_dir_), std::vector<pid_t>{*pid});
    EXPECT_EQ(read_text(lock_path(kiv_dir_)), std::to_string(*pid));
    auto existing = events.find("Existing daemon is healthy and running");
    ASSERT_TRUE(existing);
    EXPECT_EQ(existing->fields.at("daemon_pid"), std::to_string(*pid));
}

TEST_F(ManagerTest, LiveHolderWithoutAServerIsReportedAndLeftAlone) {
    configure(kiv_dir_, port_);
    // The test process's own id is alive, but no server answers on port_. This is the case of a
    // lock holder whose server has crashed.
    const std::string own = std::to_string(::getpid());
    write_text(lock_path(kiv_dir_), own);
    EventRecorder events;
    auto r = manager().ensure_running();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(),
              std::vector<std::string>{"Vesk server (PID " + own +
                                       ") is not responding. It may have crashed. Try: kiv doctor, or manually "
                                       "remove '" + lock_path(kiv_dir_) + "'."});
    EXPECT_TRUE(events.find("Server lock held but daemon health check failed — the daemon may have crashed. Remove "
                            "the lock file at '" + lock_path(kiv_dir_) + "' and retry."));
    // The manager neither takes over the live holder's lock nor starts a server.
    EXPECT_EQ(read_text(lock_path(kiv_dir_)), own);
    EXPECT_TRUE(started(kiv_dir_).empty());
}

TEST_F(ManagerTest, GarbageInTheLockStopsBeforeAnyStart) {
    configure(kiv_dir_, port_);
    // Garbage in the lock is neither a live holder nor a stale one, so it stops ensure_running
    // before any start.
    write_text(lock_path(kiv_dir_), "pid=12\n");
    auto r = manager().ensure_running();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"Failed to parse PID from lock file at " +
                                                               lock_path(kiv_dir_),
                                                           "invalid digit found in string"}));
    // The lock is kept byte for byte, trailing newline included.
    EXPECT_EQ(read_text(lock_path(kiv_dir_)), "pid=12\n");
    EXPECT_TRUE(started(kiv_dir_).empty());
}

TEST_F(ManagerTest, FailedStartsRemoveTheLock) {
    struct Case {
        std::string name;
        bool configured;
        std::vector<std::string> command;
        std::vector<std::string> chain;
    };
    // In "no configuration", configure is skipped. In "program missing", the command names a path
    // under root_ that does not exist. In both cases the lock was taken first and must be gone
    // afterwards.
    const Case cases[] = {
        {"no configuration", false, stand_in_command(),
         {"Failed to start Vesk server process",
          "Vesk configuration not found at '" + kiv_dir_ +
              "/vesk/config/local.toml'. Run 'kiv init' or ensure configuration generation has been completed "
              "before starting the Vesk server."}},
        {"program missing", true, {root_ + "/bin/veskserver"},
         {"Failed to start Vesk server process", "Failed to start Vesk server. Is veskserver installed and on PATH?",
          "No such file or directory (os error 2)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins without a vesk directory, so no configuration or lock from the previous
        // case remains.
        std::filesystem::remove_all(kiv_dir_ + "/vesk");
        if (c.configured) configure(kiv_dir_, port_);
        // manager() is copied and only its command is replaced; every other setting stays the
        // same.
        ServerManager m = manager();
        m.server_command = c.command;
        auto r = m.ensure_running();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().chain(), c.chain);
        EXPECT_FALSE(lock_exists());
    }
}

// Each wait period fails; no second process is started between them, and the lock goes away.
TEST_F(ManagerTest, ServerThatNeverBecomesHealthy) {
    struct Case {
        std::string name;
        std::string settings;
    };
    // Three ways to stay unhealthy: a server that answers 503, a server that exits with code 3,
    // and a server whose 30s startup delay outlasts both 300ms wait periods.
    const Case cases[] = {
        {"answers 503", "health_status = 503\n"},
        {"exits at once", "exit_code = 3\n"},
        {"never listens", "startup_delay_ms = 30000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A kiv directory of its own, so the clean-up finds every server the cases started.
        const std::string dir = root_ + "/" + c.name;
        // Each case takes a fresh port, so that a server left by an earlier case cannot answer
        // this one's checks.
        port_ = free_port();
        configure(dir, port_, c.settings);
        EventRecorder events;
        auto r = manager_for(dir, milliseconds(300)).ensure_running();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().chain(),
                  std::vector<std::string>{"[KIV-ERR-006] Vesk server failed to become healthy after 2 retries. Check "
                                           "logs at '" + log_path(dir) + "' for startup errors."});
        EXPECT_FALSE(std::filesystem::exists(lock_path(dir)));
        // Both wait periods watched the same process: one start, then two failed periods.
        EXPECT_EQ(started(dir).size(), 1u);
        EXPECT_NE(read_text(log_path(dir)).find("veskserver stand-in starting"), std::string::npos);
        for (const char* n : {"1", "2"}) {
            auto warn = events.find(std::string("Health check attempt ") + n + " of 2 failed");
            ASSERT_TRUE(warn) << n;
            // The warning carries the wait period's own failure, including its 300ms limit and the
            // opening bracket of the attempt count.
            EXPECT_TRUE(warn->fields.at("error").starts_with("Vesk server on port " + std::to_string(port_) +
                                                             " did not become healthy within 300ms ("));
        }
        // With max_retries = 2 there is no third period.
        EXPECT_FALSE(events.find("Health check attempt 3 of 2 failed"));
    }
}

// From the events' times (lower bounds only): each check of a wait period is limited to the interval, a failed
// check is followed by a pause of the interval, and so is a failed wait period before the next one begins.
TEST_F(ManagerTest, ChecksAndPausesLastTheInterval) {
    const milliseconds interval(200);
    // Listens but never answers in time: every check that reaches it runs into its time-out.
    configure(kiv_dir_, port_, "answer_delay_ms = 10000\n");
    // A 1500ms wait period with 200ms checks and 200ms pauses leaves room for a few checks per
    // period, and answer_delay_ms of 10000 makes every one of them time out.
    ServerManager m = manager(milliseconds(1500));
    m.health_interval = interval;
    EventRecorder events;
    auto r = m.ensure_running();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("[KIV-ERR-006]")) << r.error().message();

    const std::string attempt = "Health check attempt for Vesk server on port " + std::to_string(port_);
    // The time-out named here is the interval (200ms), not check_timeout (2000ms). This is what
    // shows that checks inside a wait period are limited to the interval.
    const std::string timed_out = "Vesk server health check timed out after 200ms — server may still be starting";
    const auto seen = events.events();
    int checks = 0, time_outs = 0, periods_resumed = 0;
    const SeenEvent* last_attempt = nullptr;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const SeenEvent& e = seen[i];
        if (e.message == attempt) {
            // Whatever came just before (a failed check, or a failed wait period) was followed by the pause.
            if (checks > 0) {
                // Whatever event came just before this check, it was separated from the check by
                // at least the interval. That event is either the previous check's time-out or the
                // warning that ends a failed period.
                EXPECT_GE(e.at - seen[i - 1].at, interval) << "before check " << checks + 1;
            }
            // A check that directly follows the first period's failure warning is the first check
            // of the second period. With two retries this happens exactly once.
            if (seen[i - 1].message == "Health check attempt 1 of 2 failed") ++periods_resumed;
            last_attempt = &e;
            ++checks;
        } else if (e.message == timed_out) {
            ASSERT_NE(last_attempt, nullptr);
            EXPECT_EQ(e.fields.at("timeout_ms"), "200");
            // The time-out came no sooner than the interval after its attempt, so the check really
            // waited out its limit.
            EXPECT_GE(e.at - last_attempt->at, interval);
            ++time_outs;
        }
    }
    // At least one time-out per wait period.
    EXPECT_GE(time_outs, 2);
    EXPECT_EQ(periods_resumed, 1);
}

// Several callers at once: one starts the server, the others find the lock held by a live process.
TEST_F(ManagerTest, RacingManagersStartOneServer) {
    // A slow start keeps the winner's lock in place while the others arrive.
    configure(kiv_dir_, port_, "startup_delay_ms = 300\n");
    constexpr int callers = 4;
    std::atomic<int> ready{0};
    // Default-constructed results hold success. Each thread overwrites only its own slot, so no
    // locking is needed.
    std::vector<std::expected<void, kiv::model::ContextError>> results(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            // Every thread builds its own manager, and the ready counter makes all the
            // ensure_running calls overlap.
            const ServerManager m = manager();
            ++ready;
            while (ready.load() < callers) std::this_thread::yield();
            results[i] = m.ensure_running();
        });
    }
    for (auto& t : threads) t.join();

    // The lock allowed only one of the racing callers to start a server.
    EXPECT_EQ(started(kiv_dir_).size(), 1u);
    int ok = 0;
    for (const auto& r : results) {
        if (r) {
            ++ok;
        } else {
            // Arrived while the server was still starting: the one health check fails.
            EXPECT_NE(r.error().message().find(") is not responding. It may have crashed."), std::string::npos)
                << r.error().message();
        }
    }
    // At least the winner succeeds. A caller that arrives after the lock is gone may also find the
    // server healthy and succeed.
    EXPECT_GE(ok, 1);
    EXPECT_TRUE(healthy());
    EXPECT_FALSE(lock_exists());
}

TEST_F(ManagerTest, DefaultSettingsUseTheRealPort) {
    // 41339 is the port that a manager built with only kiv_dir and a command is expected to use.
    // The test is skipped rather than failed when another program holds that port.
    if (!port_is_free(41339)) GTEST_SKIP() << "port 41339 is in use on this machine, so the default port cannot be tried";
    // healthy() probes port_, so port_ must follow the default port.
    port_ = 41339;
    configure(kiv_dir_, 41339);
    const ServerManager m{.kiv_dir = kiv_dir_, .server_command = stand_in_command()};
    auto r = m.ensure_running();
    ASSERT_TRUE(r.has_value()) << r.error().display_chain();
    EXPECT_EQ(started(kiv_dir_).size(), 1u);
    EXPECT_TRUE(healthy());
    EXPECT_FALSE(lock_exists());
}
