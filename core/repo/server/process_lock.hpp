// The PID lock file that keeps two callers from starting the Vesk server at the same time. It holds a process
// id as plain decimal digits: first the holder's own (a placeholder while it starts the server), then the
// started server's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/model/context_error.hpp"

namespace kiv::repo::server {

class ProcessLock {
public:
    explicit ProcessLock(std::string lock_file) : lock_file_(std::move(lock_file)) {}
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;
    // Releases the lock if this holder still has it; a failure there has nowhere to go and is dropped.
    ~ProcessLock();

    const std::string& lock_file() const { return lock_file_; }
    bool acquired() const { return acquired_; }

    // True when this call now holds the lock, false when a live process does. A lock whose process is gone is
    // removed and taken over; a lock that does not hold a process id is reported, never replaced.
    std::expected<bool, model::ContextError> try_acquire();
    // The process id in the lock file; none when there is no lock file.
    std::expected<std::optional<std::uint32_t>, model::ContextError> read_daemon_pid() const;
    // Puts the started server's process id into the lock file in place of the placeholder.
    std::expected<void, model::ContextError> write_daemon_pid(std::uint32_t pid);
    // Removes the lock file if this holder acquired it and it still holds the id this holder last wrote.
    std::expected<void, model::ContextError> release();

private:
    std::string lock_file_;
    bool acquired_ = false;
    std::uint32_t written_pid_ = 0;  // what this holder last wrote into the file
};

// A lock file's text as a process id: white space around it is trimmed, a leading "+" is allowed, and the
// value must be a valid process id (at most 2^31 - 1), so it never turns into a negative one that would reach
// a process group or every process. The error's message is the reason.
std::expected<std::uint32_t, model::ContextError> parse_lock_pid(std::string_view text);

}  // namespace kiv::repo::server
