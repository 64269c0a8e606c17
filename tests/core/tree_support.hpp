// Shared pieces of the tests that plant links in a tree and watch what changes outside it, and of tests that
// need permissions to bite: a snapshot of a directory tree, and a body run as an unprivileged user.
#pragma once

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
            std::ifstream in(p, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            out[rel] = ss.str();
        }
    }
    return out;
}

// Runs `body` in a forked child. Run as the superuser, the child first hands `tree` to the user nobody
// (65534) and becomes that user, so that permissions bind it. The body reports failures on standard error
// and returns whether it passed; the result is the child's verdict.
inline bool run_unprivileged(const std::filesystem::path& tree, const std::function<bool()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (::geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            namespace fs = std::filesystem;
            bool owned = ::chown(tree.c_str(), kNobody, kNobody) == 0;
            for (const auto& e : fs::recursive_directory_iterator(tree))
                owned = owned && ::lchown(e.path().c_str(), kNobody, kNobody) == 0;
            if (!owned || ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                std::fputs("could not become the user nobody\n", stderr);
                ::_exit(2);
            }
        }
        const bool passed = body();
        std::fflush(nullptr);
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kiv::test
