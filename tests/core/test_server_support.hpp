// Shared by the server-manager tests: a private folder with HOME, TMPDIR and KIV_DIR pointing into it, free
// loopback ports, the stand-in server run by path, a record of diagnostic events, and clean-up of every
// stand-in a test started.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/os/process.hpp"
#include "core/text/events.hpp"

namespace kiv_server_test {

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Binds to port 0 and reports the port the system picked; it is free again once the socket is closed.
inline std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return 0;
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

inline bool port_is_free(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The stand-in server, run through the project's Python so no interpreter on PATH is needed.
inline std::vector<std::string> stand_in_command() { return {KIV_TEST_PYTHON, KIV_TEST_VESK_DIR "/veskserver"}; }

// The id of a process that has exited and been collected.
inline pid_t dead_pid() {
    auto pid = kiv::os::spawn_detached("true", {}, STDERR_FILENO);
    if (!pid) return 0;
    while (!kiv::os::try_reap(*pid)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return *pid;
}

struct SeenEvent {
    kiv::text::Level level;
    std::string message;
    std::map<std::string, std::string> fields;
    std::chrono::steady_clock::time_point at;  // when it was sent
};

// Records every event while it lives.
class EventRecorder {
public:
    EventRecorder() {
        kiv::text::set_event_sink([this](const kiv::text::Event& e) {
            SeenEvent seen{e.level, e.message, {}, std::chrono::steady_clock::now()};
            for (const auto& f : e.fields) seen.fields.emplace(std::string(f.name), std::string(f.value));
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(seen));
        });
    }
    ~EventRecorder() { kiv::text::set_event_sink({}); }

    std::vector<SeenEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.message);
        return out;
    }
    std::optional<SeenEvent> find(const std::string& message) const {
        for (const auto& e : events())
            if (e.message == message) return e;
        return std::nullopt;
    }
    std::size_t count(const std::string& message) const {
        std::size_t n = 0;
        for (const auto& e : events()) n += e.message == message;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SeenEvent> events_;
};

// A private folder with HOME, TMPDIR and KIV_DIR inside it (restored afterwards); every stand-in that
// recorded its start under a kiv directory of this folder is stopped at the end.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/kiv-server-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        kiv_dir_ = root_ + "/kiv";
        for (const char* sub : {"/home", "/tmp", "/kiv"}) std::filesystem::create_directories(root_ + sub);
        set_env("HOME", root_ + "/home");
        set_env("TMPDIR", root_ + "/tmp");
        set_env("KIV_DIR", kiv_dir_);
        unset_env("KIV_VESK_URL_BASE");
        unset_env("KIV_WORKSPACE_ID");
        unset_env("KIV_INIT_BASE_DIR");
        unset_env("KIVVESK_CLI");
    }

    void TearDown() override {
        stop_stand_ins(kiv_dir_);
        for (const auto& d : extra_kiv_dirs_) stop_stand_ins(d);
        for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    void set_env(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset_env(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

    // Writes the stand-in's settings (the configuration the manager requires) under `kiv_dir`.
    void configure(const std::string& kiv_dir, std::uint16_t port, const std::string& more = "") {
        if (kiv_dir != kiv_dir_) extra_kiv_dirs_.push_back(kiv_dir);
        write_text(config_dir(kiv_dir) + "/local.toml",
                   "port = " + std::to_string(port) + "\nidle_exit_ms = 15000\n" + more);
    }

    static std::string config_dir(const std::string& kiv_dir) { return kiv_dir + "/vesk/config"; }
    static std::string lock_path(const std::string& kiv_dir) { return kiv_dir + "/vesk/pid"; }
    static std::string log_path(const std::string& kiv_dir) { return kiv_dir + "/vesk/logs/veskserver.log"; }

    // Process ids of the stand-ins started with this kiv directory's configuration, in start order.
    static std::vector<pid_t> started(const std::string& kiv_dir) {
        std::vector<pid_t> pids;
        std::istringstream in(read_text(config_dir(kiv_dir) + "/started.pids"));
        for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
        return pids;
    }

    std::string root_;
    std::string kiv_dir_;

private:
    void remember(const std::string& name) {
        for (const auto& [n, _] : saved_env_)
            if (n == name) return;
        const char* v = std::getenv(name.c_str());
        saved_env_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }

    static void stop_stand_ins(const std::string& kiv_dir) {
        for (pid_t pid : started(kiv_dir)) {
            // Only a child of this process that has not been collected yet: an id that was collected may
            // already belong to someone else.
            if (pid <= 0 || ::waitpid(pid, nullptr, WNOHANG) != 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    std::vector<std::string> extra_kiv_dirs_;
};

}  // namespace kiv_server_test
