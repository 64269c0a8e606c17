// Child processes without a shell: the program and each argument are passed as they are, standard input is
// /dev/null, every signal has its default disposition and none is blocked (whatever the caller ignores or
// blocks), and the child is always reaped. A failure to start (missing program, bad working directory, any
// failed set-up step) is reported as a start failure, never as an exit code.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/io_error.hpp"

namespace kiv::os {

struct ExitStatus {
    bool signaled = false;  // ended by a signal
    int code = 0;           // the exit code, or the signal number when `signaled`
    bool success() const { return !signaled && code == 0; }
};

struct CapturedRun {
    ExitStatus status;
    std::string out;  // standard output, every byte
    std::string err;  // standard error, every byte
};

// A NUL inside the program, an argument or the working directory: "nul byte found in provided data".
IoError nul_in_argument_error();

// Runs `program` (looked up on PATH when it has no "/") with `args`, in `cwd` when given, waits for it to exit
// and captures both outputs completely (read together, so a large output on either never blocks the child).
// Should watching the outputs fail, the child is killed and reaped and the failure returned.
std::expected<CapturedRun, IoError> run_captured(std::string_view program, const std::vector<std::string>& args,
                                                 const std::optional<std::string>& cwd);

// Starts `program` with `args` and both outputs going to `output_fd`, without waiting for it. The child is
// put in a session of its own so it outlives the caller's terminal. Returns its process id.
std::expected<pid_t, IoError> spawn_detached(std::string_view program, const std::vector<std::string>& args,
                                             int output_fd);

// Waits for a child started by spawn_detached without blocking: its status when it has exited.
std::optional<ExitStatus> try_reap(pid_t pid);

// Whether a process with this id exists: signal 0 only probes, nothing is sent. A process of another user
// answers EPERM: it exists all the same.
bool process_alive(pid_t pid);

}  // namespace kiv::os
