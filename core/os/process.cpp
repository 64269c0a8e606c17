#include "core/os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

// The file actions and attributes of one start. Every set-up call is checked and the first failure is the
// start's failure: a child that lost an action (its working directory, say) must not run at all.
class SpawnSetup {
public:
    SpawnSetup() {
        fa_ok_ = note(::posix_spawn_file_actions_init(&fa_));
        attr_ok_ = note(::posix_spawnattr_init(&attr_));
        if (!attr_ok_) return;
        // Default dispositions and an empty mask rather than the caller's: an interpreter ignores SIGPIPE
        // and SIGXFSZ, and a tool inheriting that never sees a broken pipe in its own pipelines.
        sigset_t all, none;
        ::sigfillset(&all);
        ::sigdelset(&all, SIGKILL);
        ::sigdelset(&all, SIGSTOP);
        ::sigemptyset(&none);
        note(::posix_spawnattr_setsigdefault(&attr_, &all));
        note(::posix_spawnattr_setsigmask(&attr_, &none));
    }
    ~SpawnSetup() {
        if (fa_ok_) ::posix_spawn_file_actions_destroy(&fa_);
        if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void open(int fd, const char* path, int flags) {
        if (fa_ok_) note(::posix_spawn_file_actions_addopen(&fa_, fd, path, flags, 0));
    }
    void dup2(int from, int to) {
        if (fa_ok_) note(::posix_spawn_file_actions_adddup2(&fa_, from, to));
    }
    void chdir(const char* dir) {
        if (fa_ok_) note(::posix_spawn_file_actions_addchdir_np(&fa_, dir));
    }
    void new_session() { flags_ |= POSIX_SPAWN_SETSID; }

    std::expected<pid_t, IoError> spawn(std::string_view program_view, const std::vector<std::string>& args_in) {
        if (attr_ok_) note(::posix_spawnattr_setflags(&attr_, flags_));
        if (error_ != 0) return std::unexpected(IoError::from_errno(error_));
        std::string program(program_view);
        std::vector<std::string> args(args_in);
        auto argv = make_argv(program, args);
        pid_t pid = -1;
        // posix_spawnp searches PATH only for a name without "/", as a shell would.
        int rc = ::posix_spawnp(&pid, program.c_str(), &fa_, &attr_, argv.data(), environ);
        if (rc != 0) return std::unexpected(IoError::from_errno(rc));
        return pid;
    }

private:
    // Keeps the first failure; true when `rc` is a success.
    bool note(int rc) {
        if (rc != 0 && error_ == 0) error_ = rc;
        return rc == 0;
    }

    posix_spawn_file_actions_t fa_;
    posix_spawnattr_t attr_;
    bool fa_ok_ = false;
    bool attr_ok_ = false;
    short flags_ = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    int error_ = 0;
};

ExitStatus decode(int status) {
    if (WIFSIGNALED(status)) return ExitStatus{true, WTERMSIG(status)};
    return ExitStatus{false, WEXITSTATUS(status)};
}

// waitpid, resumed when a signal interrupts it.
pid_t wait_pid(pid_t pid, int& status, int options) {
    pid_t r;
    do {
        r = ::waitpid(pid, &status, options);
    } while (r < 0 && errno == EINTR);
    return r;
}

ExitStatus wait_for(pid_t pid) {
    int status = 0;
    if (wait_pid(pid, status, 0) < 0) return ExitStatus{false, -1};
    return decode(status);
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

    SpawnSetup setup;
    setup.open(0, "/dev/null", O_RDONLY);
    setup.dup2(out_w.get(), 1);
    setup.dup2(err_w.get(), 2);
    if (cwd) setup.chdir(cwd->c_str());
    auto pid = setup.spawn(program, args);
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
            // The outputs can no longer be drained, so waiting for the child could last for ever.
            const int failure = errno;
            ::kill(*pid, SIGKILL);
            (void)wait_for(*pid);
            return std::unexpected(IoError::from_errno(failure));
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
    SpawnSetup setup;
    setup.open(0, "/dev/null", O_RDONLY);
    setup.dup2(output_fd, 1);
    setup.dup2(output_fd, 2);
    setup.new_session();
    return setup.spawn(program, args);
}

std::optional<ExitStatus> try_reap(pid_t pid) {
    int status = 0;
    if (wait_pid(pid, status, WNOHANG) == pid) return decode(status);
    return std::nullopt;
}

bool process_alive(pid_t pid) {
    if (::kill(pid, 0) == 0) return true;
    return errno == EPERM;
}

}  // namespace kiv::os
