#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/repo/server/process_manager.hpp"
#include "core/repo/server/short_duration.hpp"
#include "test_server_support.hpp"

using kiv::repo::server::short_duration;
using kiv::repo::server::VeskProcessManager;
using kiv::text::Level;
using std::chrono::milliseconds;
using namespace kiv_server_test;

namespace {

class ProcessTest : public ServerTest {
protected:
    // Starts a stand-in with these extra settings under its own kiv directory and waits until it listens.
    std::uint16_t start_stand_in(const std::string& name, const std::string& settings) {
        const std::string dir = root_ + "/" + name;
        const std::uint16_t port = free_port();
        configure(dir, port, settings);
        VeskProcessManager process(dir, stand_in_command());
        auto pid = process.start();
        // EXPECT rather than ASSERT, so the port is still returned. A failed start then shows up
        // in the wait for the log, which times out.
        EXPECT_TRUE(pid.has_value()) << pid.error().display_chain();
        wait_for_log(dir, "listening on");
        return port;
    }

    // Polls the log every 10ms for up to 20s. Because this function returns void, ASSERT_LT ends
    // only this helper on a time-out, but the test is still marked failed.
    static void wait_for_log(const std::string& kiv_dir, const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (read_text(log_path(kiv_dir)).find(text) == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the stand-in never logged: " << text;
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
};

}  // namespace

TEST(ShortDurationTest, Notation) {
    // Nonzero units from hours down to milliseconds are joined by spaces, and zero units are left
    // out. For example, 3661001ms splits into 1h, 1m, 1s and 1ms, and 90000ms gives "1m 30s". Zero
    // alone prints "0s".
    const std::pair<long, std::string> cases[] = {
        {0, "0s"},   {1, "1ms"},       {500, "500ms"},       {1000, "1s"},       {1250, "1s 250ms"},
        {10000, "10s"}, {90000, "1m 30s"}, {3600000, "1h"}, {3661001, "1h 1m 1s 1ms"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(short_duration(milliseconds(ms)), text) << ms;
}

TEST_F(ProcessTest, HealthCheckTellsAnswersTimeOutsAndRefusalsApart) {
    struct Case {
        std::string name;
        std::string settings;  // none: nothing listens on the port
        bool listening;
        milliseconds timeout;
        bool healthy;
        std::string event;
        Level level;
        std::pair<std::string, std::string> field;  // one more field the event carries
    };
    // 299 is the highest status that still counts as healthy, and 302 is not followed. Both
    // non-success statuses warn with the status as a field. A 5000ms answer delay against a 300ms
    // time-out, and a port that nobody listens on, are only Debug.
    const Case cases[] = {
        {"ok", "", true, milliseconds(5000), true, "Vesk server health check passed", Level::Debug, {}},
        {"last success status", "health_status = 299\n", true, milliseconds(5000), true,
         "Vesk server health check passed", Level::Debug, {}},
        {"redirect", "health_status = 302\n", true, milliseconds(5000), false,
         "Vesk server health check returned non-success status", Level::Warn, {"status", "302"}},
        {"unavailable", "health_status = 503\n", true, milliseconds(5000), false,
         "Vesk server health check returned non-success status", Level::Warn, {"status", "503"}},
        {"hanging", "answer_delay_ms = 5000\n", true, milliseconds(300), false,
         "Vesk server health check timed out after 300ms — server may still be starting", Level::Debug,
         {"timeout_ms", "300"}},
        {"nothing listening", "", false, milliseconds(5000), false,
         "Vesk server health check connection refused — server is not listening on port {}", Level::Debug, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = c.listening ? start_stand_in(c.name, c.settings) : free_port();
        const std::string port_text = std::to_string(port);
        EventRecorder events;
        auto r = VeskProcessManager::health_check(port, c.timeout);
        // Every case returns a value. Unhealthy outcomes are reported as false, not as errors.
        ASSERT_TRUE(r.has_value()) << r.error().display_chain();
        EXPECT_EQ(*r, c.healthy);
        // The refused-connection message carries the port number. Its {} marker in the table is
        // replaced before the lookup.
        const std::string message = std::regex_replace(c.event, std::regex("\\{\\}"), port_text);
        auto seen = events.find(message);
        ASSERT_TRUE(seen) << message;
        EXPECT_EQ(seen->level, c.level);
        // Every health-check event carries both the port and the full health URL.
        EXPECT_EQ(seen->fields.at("port"), port_text);
        EXPECT_EQ(seen->fields.at("url"), "http://127.0.0.1:" + port_text + "/health_check");
        if (!c.field.first.empty()) {
            EXPECT_EQ(seen->fields.at(c.field.first), c.field.second);
        }
    }
}

TEST_F(ProcessTest, HealthCheckIgnoresProxySettings) {
    const std::uint16_t port = start_stand_in("proxied", "");
    const std::uint16_t dead_proxy = free_port();
    // Every proxy variable points at a port that nobody listens on, and the no-proxy lists are
    // removed. The check can only succeed by going straight to 127.0.0.1.
    for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        set_env(var, "http://127.0.0.1:" + std::to_string(dead_proxy));
    unset_env("no_proxy");
    unset_env("NO_PROXY");
    auto r = VeskProcessManager::health_check(port, milliseconds(5000));
    ASSERT_TRUE(r.has_value()) << r.error().display_chain();
    EXPECT_TRUE(*r);
}

TEST_F(ProcessTest, StartTruncatesTheLogAndSendsBothOutputsThere) {
    configure(kiv_dir_, free_port());
    // Earlier content that start must discard.
    write_text(log_path(kiv_dir_), "output of an earlier run\n");
    VeskProcessManager process(kiv_dir_, stand_in_command());
    EXPECT_EQ(process.log_file(), kiv_dir_ + "/vesk/logs/veskserver.log");
    EXPECT_EQ(process.config_file(), kiv_dir_ + "/vesk/config/local.toml");
    EventRecorder events;
    auto pid = process.start();
    ASSERT_TRUE(pid.has_value()) << pid.error().display_chain();
    wait_for_log(kiv_dir_, "listening on");
    // The reported pid is the only process started for this directory.
    EXPECT_EQ(started(kiv_dir_), std::vector<pid_t>{*pid});
    const std::string log = read_text(log_path(kiv_dir_));
    // The log was truncated, not appended to.
    EXPECT_EQ(log.find("earlier run"), std::string::npos);
    // The banner on standard output names the configuration directory; the second line came on standard error.
    EXPECT_NE(log.find("veskserver stand-in starting (pid " + std::to_string(*pid) + ", config " + kiv_dir_ +
                       "/vesk/config,"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("veskserver stand-in: diagnostics on standard error"), std::string::npos) << log;
    auto spawned = events.find("Vesk server started in detached mode");
    ASSERT_TRUE(spawned);
    EXPECT_EQ(spawned->fields.at("pid"), std::to_string(*pid));
}

TEST_F(ProcessTest, StartFailures) {
    struct Case {
        std::string name;
        void (*prepare)(const std::string& kiv_dir);
        std::vector<std::string> command;
        std::vector<std::string> chain;
    };
    // k is a copy because the non-capturing lambdas below cannot refer to the fixture.
    const std::string k = kiv_dir_;
    const Case cases[] = {
        {"no configuration", [](const std::string&) {}, stand_in_command(),
         {"Vesk configuration not found at '" + k +
          "/vesk/config/local.toml'. Run 'kiv init' or ensure configuration generation has been completed before "
          "starting the Vesk server."}},
        {"program missing", [](const std::string& d) { write_text(d + "/vesk/config/local.toml", ""); },
         {root_ + "/no-such-veskserver"},
         {"Failed to start Vesk server. Is veskserver installed and on PATH?", "No such file or directory (os error 2)"}},
        {"log directory is a file", [](const std::string& d) { write_text(d + "/vesk/logs", ""); },
         stand_in_command(), {"Failed to create log directory", k + "/vesk/logs: File exists (os error 17)"}},
        {"log file is a directory",
         [](const std::string& d) {
             // The configuration is written so that start gets past that check and reaches the log
             // file, where a directory is in the way.
             write_text(d + "/vesk/config/local.toml", "");
             std::filesystem::create_directories(d + "/vesk/logs/veskserver.log");
         },
         stand_in_command(),
         {"Failed to create log file", k + "/vesk/logs/veskserver.log: Is a directory (os error 21)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(kiv_dir_ + "/vesk");
        c.prepare(kiv_dir_);
        auto r = VeskProcessManager(kiv_dir_, c.command).start();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().chain(), c.chain);
        // No failure leaves a process behind.
        EXPECT_TRUE(started(kiv_dir_).empty());
    }
}

TEST_F(ProcessTest, WaitForHealthy) {
    const std::uint16_t port = start_stand_in("healthy", "");
    EventRecorder events;
    // With a 1000ms interval and a server that is already listening, the first check passes, so
    // the Info event reports 1 attempt.
    ASSERT_TRUE(VeskProcessManager::wait_for_healthy(port, milliseconds(5000), milliseconds(1000)).has_value());
    bool reported = false;
    for (const auto& e : events.events())
        reported |= e.message.starts_with("Vesk server became healthy after 1 attempts (") && e.level == Level::Info;
    EXPECT_TRUE(reported);

    const std::uint16_t silent = free_port();
    // No listener, a 200ms limit and 50ms pauses. The error must name the limit and an attempt
    // count of one or more.
    auto r = VeskProcessManager::wait_for_healthy(silent, milliseconds(200), milliseconds(50));
    ASSERT_FALSE(r.has_value());
    const std::regex expected("Vesk server on port " + std::to_string(silent) +
                              " did not become healthy within 200ms \\([1-9][0-9]* attempts\\)\\. Possible causes: server "
                              "crash during startup, port conflict, configuration error, or insufficient resources\\. "
                              "Check logs for details\\.");
    EXPECT_TRUE(std::regex_match(r.error().message(), expected)) << r.error().message();
}

// Without a path, "veskserver" is looked up on the search path.
TEST_F(ProcessTest, StartFindsTheServerOnThePath) {
    const std::string bin = root_ + "/bin";
    write_text(bin + "/veskserver",
               "#!/bin/sh\nexec '" KIV_TEST_PYTHON "' '" KIV_TEST_VESK_DIR "/veskserver' \"$@\"\n");
    std::filesystem::permissions(bin + "/veskserver", std::filesystem::perms(0755));
    const char* path = std::getenv("PATH");
    // If PATH is unset, the test falls back to /usr/bin:/bin.
    set_env("PATH", bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    configure(kiv_dir_, free_port());
    // No command is given, so start looks up veskserver on the search path.
    auto pid = VeskProcessManager(kiv_dir_).start();
    ASSERT_TRUE(pid.has_value()) << pid.error().display_chain();
    wait_for_log(kiv_dir_, "listening on");
    EXPECT_EQ(started(kiv_dir_), std::vector<pid_t>{*pid});
}

// The log is created with 0666 less the process mask, like any file the user's programs create.
TEST_F(ProcessTest, LogFileModeFollowsTheProcessMask) {
    // The mask is set only around start and restored at once. With mask 0 the log gets 0666, and
    // with 027 it gets 0640.
    for (const mode_t mask : {mode_t{0}, mode_t{027}}) {
        SCOPED_TRACE(mask);
        const std::string dir = root_ + "/mask" + std::to_string(mask);
        configure(dir, free_port(), "exit_code = 0\n");
        const mode_t old = ::umask(mask);
        auto pid = VeskProcessManager(dir, stand_in_command()).start();
        ::umask(old);
        ASSERT_TRUE(pid.has_value()) << pid.error().display_chain();
        const auto perms = std::filesystem::status(log_path(dir)).permissions();
        EXPECT_EQ(static_cast<mode_t>(perms), 0666 & ~mask);
    }
}

// The server gets the caller's environment and working directory.
TEST_F(ProcessTest, ServerInheritsTheEnvironmentAndWorkingDirectory) {
    configure(kiv_dir_, free_port());
    set_env("KIV_SERVER_TEST_MARK", "inherited value");
    // The path is canonical because the /proc cwd link shows the resolved path.
    const std::string here = std::filesystem::canonical(root_ + "/home").string();
    const auto old_cwd = std::filesystem::current_path();
    // The working directory is changed only for the start and restored right after.
    std::filesystem::current_path(here);
    auto pid = VeskProcessManager(kiv_dir_, stand_in_command()).start();
    std::filesystem::current_path(old_cwd);
    ASSERT_TRUE(pid.has_value()) << pid.error().display_chain();
    wait_for_log(kiv_dir_, "listening on");

    // The started process's working directory and environment are read from /proc.
    const std::string proc = "/proc/" + std::to_string(*pid);
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd").string(), here);
    const std::string environ = read_text(proc + "/environ");
    // The explicit length keeps the NUL separators in the pattern. This matches a whole
    // environment entry, not a name that merely ends in this one.
    EXPECT_NE(environ.find(std::string("\0KIV_SERVER_TEST_MARK=inherited value\0", 38)), std::string::npos);
    // HOME reaches the server unchanged, as root_ + "/home".
    EXPECT_NE(environ.find(std::string("\0HOME=", 6) + root_ + "/home" + std::string("\0", 1)), std::string::npos);
}
