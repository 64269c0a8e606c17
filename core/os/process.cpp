#include "core/os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/fd.hpp"

extern char** environ;

namespace kiv::os {

namespace {

bool any_nul(std::string_view program, const std::vector<std::string>& args) {
    if (program.find('\0') != std::string_view::npos) return true;
    for (const auto& a : args)
        if (a.find('\0') != std::string::npos) return true;
    return false;
}

// argv for posix_spawn: the program first, then the arguments; the strings outlive the call.
std::vector<char*> make_argv(std::string& program, std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

class FileActions {
public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
    }
    posix_spawn_file_actions_t* get() { return &fa_; }
    bool ok() const { return ok_; }

private:
    posix_spawn_file_actions_t fa_;
    bool ok_ = false;
};

ExitStatus decode(int status) {
    if (WIFSIGNALED(status)) return ExitStatus{true, WTERMSIG(status)};
    return ExitStatus{false, WEXITSTATUS(status)};
}

ExitStatus wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return ExitStatus{false, -1};
    }
    return decode(status);
}

std::expected<pid_t, IoError> spawn(std::string_view program_view, const std::vector<std::string>& args_in,
                                    FileActions& fa, const posix_spawnattr_t* attr) {
    std::string program(program_view);
    std::vector<std::string> args(args_in);
    auto argv = make_argv(program, args);
    pid_t pid = -1;
    // posix_spawnp searches PATH only for a name without "/", as a shell would.
    int rc = ::posix_spawnp(&pid, program.c_str(), fa.get(), attr, argv.data(), environ);
    if (rc != 0) return std::unexpected(IoError::from_errno(rc));
    return pid;
}

}  // namespace

IoError nul_in_argument_error() { return IoError::other("nul byte found in provided data"); }

std::expected<CapturedRun, IoError> run_captured(std::string_view program, const std::vector<std::string>& args,
                                                 const std::optional<std::string>& cwd) {
    if (any_nul(program, args) || (cwd && cwd->find('\0') != std::string::npos))
        return std::unexpected(nul_in_argument_error());
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno(errno));
    UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno(errno));
    UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);

    FileActions fa;
    if (!fa.ok()) return std::unexpected(IoError::from_errno(ENOMEM));
    ::posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(fa.get(), out_w.get(), 1);
    ::posix_spawn_file_actions_adddup2(fa.get(), err_w.get(), 2);
    if (cwd) ::posix_spawn_file_actions_addchdir_np(fa.get(), cwd->c_str());
    auto pid = spawn(program, args, fa, nullptr);
    if (!pid) return std::unexpected(std::move(pid.error()));
    out_w.reset();
    err_w.reset();

    CapturedRun run;
    pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;  // end of output (or a broken pipe): stop polling it
                --open_count;
            }
        }
    }
    run.status = wait_for(*pid);
    return run;
}

std::expected<pid_t, IoError> spawn_detached(std::string_view program, const std::vector<std::string>& args,
                                             int output_fd) {
    if (any_nul(program, args)) return std::unexpected(nul_in_argument_error());
    FileActions fa;
    if (!fa.ok()) return std::unexpected(IoError::from_errno(ENOMEM));
    ::posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(fa.get(), output_fd, 1);
    ::posix_spawn_file_actions_adddup2(fa.get(), output_fd, 2);
    posix_spawnattr_t attr;
    if (::posix_spawnattr_init(&attr) != 0) return std::unexpected(IoError::from_errno(ENOMEM));
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    auto pid = spawn(program, args, fa, &attr);
    ::posix_spawnattr_destroy(&attr);
    return pid;
}

std::optional<ExitStatus> try_reap(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) return decode(status);
    return std::nullopt;
}

}  // namespace kiv::os
