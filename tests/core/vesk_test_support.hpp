// Shared pieces of the Vesk runner, backend and provider tests: a private temporary folder, environment
// variables set for one test and restored after it, the stand-in tool's script and log, captured events.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/os/fs.hpp"
#include "core/text/events.hpp"

namespace kiv::test {

// Sets variables for the lifetime of the object and puts the old values back afterwards.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (auto& [name, old] : saved_) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        if (saved_.count(name)) return;
        const char* v = std::getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Puts the process in `dir` and back again afterwards.
class CurrentDirGuard {
public:
    explicit CurrentDirGuard(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~CurrentDirGuard() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

inline std::string make_temp_dir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kiv-vesk-test-XXXXXX").string();
    char* made = ::mkdtemp(templ.data());
    EXPECT_NE(made, nullptr);
    return std::filesystem::canonical(templ).string();
}

inline void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(os::write_file_atomic(path, text).has_value()) << path;
}

inline std::string read_text(const std::string& path) {
    auto r = os::read_file(path);
    return r ? *r : std::string("<missing>");
}

// A test's own folder with HOME, KIV_DIR, TMPDIR and the Vesk variables pointing inside it, and the stand-in
// tool as KIVVESK_CLI. Everything is put back and removed afterwards.
class VeskSandbox {
public:
    VeskSandbox() : dir(make_temp_dir()) {
        for (const char* sub : {"home", "kiv", "tmp", "standin"}) std::filesystem::create_directories(dir + "/" + sub);
        env.set("HOME", dir + "/home");
        env.set("KIV_DIR", dir + "/kiv");
        env.set("TMPDIR", dir + "/tmp");
        env.set("KIVVESK_CLI", KIV_TEST_VESK_DIR "/vesk");
        env.set("KIVVESK_STANDIN_HOME", dir + "/standin");
        env.set("KIVVESK_STANDIN_LOG", dir + "/standin/log.jsonl");
        for (const char* name : {"KIVVESK_STANDIN_SCRIPT", "KIV_VESK_URL_BASE", "KIV_WORKSPACE_ID", "KIV_INIT_BASE_DIR",
                                 "USERPROFILE", "KIV_DEBUG", "KIV_TESSALY_CLOUD_HOST"})
            env.unset(name);
    }
    ~VeskSandbox() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Queues scripted runs: each entry is a JSON object text ({"stdout": ..., "exit": ...}).
    void script(const std::vector<std::string>& entries) {
        std::string text = "[";
        for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
        text += "]";
        write_text(dir + "/standin/script.json", text);
        env.set("KIVVESK_STANDIN_SCRIPT", dir + "/standin/script.json");
    }

    struct Call {
        std::vector<std::string> argv;
        std::string cwd;
    };
    // The command lines the stand-in saw, in order.
    std::vector<Call> calls() const {
        std::vector<Call> out;
        auto text = os::read_file(dir + "/standin/log.jsonl");
        if (!text) return out;
        std::size_t start = 0;
        while (start < text->size()) {
            std::size_t nl = text->find('\n', start);
            auto line = std::string_view(*text).substr(start, nl - start);
            start = nl == std::string::npos ? text->size() : nl + 1;
            auto v = json::parse(line);
            if (!v || !v->is_object()) continue;
            Call c;
            for (const auto& a : v->as_object().find("argv")->as_array()) c.argv.push_back(a.as_string());
            if (const auto* cwd = v->as_object().find("cwd"); cwd && cwd->is_string()) c.cwd = cwd->as_string();
            out.push_back(std::move(c));
        }
        return out;
    }
    void clear_calls() const { std::filesystem::remove(dir + "/standin/log.jsonl"); }

    // Names left in the temporary directory.
    std::vector<std::string> temp_files() const {
        auto names = os::list_dir(dir + "/tmp");
        return names ? *names : std::vector<std::string>{};
    }

    std::string dir;
    EnvGuard env;
};

// Collects the events sent while it lives.
class EventCapture {
public:
    struct Captured {
        text::Level level;
        std::string message;
        std::map<std::string, std::string> fields;
    };
    EventCapture() {
        text::set_event_sink([this](const text::Event& e) {
            Captured c{e.level, e.message, {}};
            for (const auto& f : e.fields) c.fields[std::string(f.name)] = std::string(f.value);
            events.push_back(std::move(c));
        });
    }
    ~EventCapture() { text::set_event_sink({}); }
    std::vector<Captured> events;
};

inline std::string json_quote(const std::string& s) { return json::quote(s); }

}  // namespace kiv::test
