// Shared pieces of the tests that plant links in a tree and watch what changes outside it, and of tests that
// need permissions to bite: a snapshot of a directory tree, and a body run as an unprivileged user.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace kiv::test {

// The bytes of the file `p` ("" when it cannot be read).
inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes `text` to `p` directly (no temporary file, no link followed specially), making its directories.
inline void plant_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Every entry below `dir` (links not followed) with what it holds: a file's bytes, "<dir>", or "-> target".
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        const std::string rel = fs::relative(p, dir).string();
        if (fs::is_symlink(it->symlink_status())) {
            out[rel] = "-> " + fs::read_symlink(p).string();
        } else if (it->is_directory()) {
            out[rel] = "<dir>";
        } else {
            out[rel] = read_bytes(p);
        }
    }
    return out;
}

// The refusal of a write that a link leads out of its tree: "'<path>' leaves '<root>' through the symbolic
// link '<link>'".
inline std::string leaves_message(const std::filesystem::path& path, const std::filesystem::path& root,
                                  const std::filesystem::path& link) {
    std::string out = "'";
    out.append(path.string()).append("' leaves '").append(root.string());
    out.append("' through the symbolic link '").append(link.string()).append("'");
    return out;
}

// A private temporary folder for a tree under test and, beside it, "out": a directory no write may reach.
class LinkSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kiv-links-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        sandbox_ = tmpl;
        out_ = sandbox_ / "out";
        std::filesystem::create_directories(out_);
    }
    void TearDown() override { std::filesystem::remove_all(sandbox_); }

    std::filesystem::path sandbox_, out_;
};

// Runs `body` in a forked child, for what must not touch this process (limits, identities). The body
// reports failures on standard error and returns whether it passed; the result is the child's verdict.
inline bool run_forked(const std::function<bool()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const bool passed = body();
        std::fflush(nullptr);
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr uid_t kNobody = 65534;

// Runs `body` in a forked child that, run as the superuser, first becomes the user nobody (65534) with no
// other group, so that permissions bind it; `prepare` runs in the child before that. The body reports
// failures on standard error and returns whether it passed; the result is the child's verdict.
inline bool run_as_nobody(const std::function<bool()>& body, const std::function<bool()>& prepare = {}) {
    return run_forked([&] {
        if (::geteuid() == 0) {
            if ((prepare && !prepare()) || ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                ::setuid(kNobody) != 0) {
                std::fputs("could not become the user nobody\n", stderr);
                return false;
            }
        }
        return body();
    });
}

// As run_as_nobody, the child first handing `tree` to the user nobody.
inline bool run_unprivileged(const std::filesystem::path& tree, const std::function<bool()>& body) {
    return run_as_nobody(body, [&] {
        namespace fs = std::filesystem;
        bool owned = ::chown(tree.c_str(), kNobody, kNobody) == 0;
        for (const auto& e : fs::recursive_directory_iterator(tree))
            owned = owned && ::lchown(e.path().c_str(), kNobody, kNobody) == 0;
        return owned;
    });
}

}  // namespace kiv::test
