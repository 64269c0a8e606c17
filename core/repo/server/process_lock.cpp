#include "core/repo/server/process_lock.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/os/fs.hpp"
#include "core/os/process.hpp"
#include "core/text/events.hpp"
#include "core/text/unicode.hpp"

namespace kiv::repo::server {

namespace {

using model::ContextError;
using model::io_context;
using text::Level;

std::unexpected<ContextError> parse_error(const char* reason) { return std::unexpected(ContextError(reason)); }

}  // namespace

std::expected<std::uint32_t, ContextError> parse_lock_pid(std::string_view text) {
    if (text.empty()) return parse_error("cannot parse integer from empty string");
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return parse_error("invalid digit found in string");
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return parse_error("invalid digit found in string");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > INT32_MAX) return parse_error("number too large to fit in target type");
    }
    return static_cast<std::uint32_t>(value);
}

ProcessLock::~ProcessLock() { (void)release(); }

namespace {

// Creates the lock file holding `pid`: true when created, false when a lock file is already there.
std::expected<bool, ContextError> create_lock(const std::string& lock_file, std::uint32_t pid) {
    auto r = os::create_file_exclusive(lock_file, std::to_string(pid), 0666);
    if (r) return true;
    if (r.error().os_code == EEXIST) return false;
    return std::unexpected(io_context(r.error(), "Failed to write lock file at " + lock_file));
}

// Test-and-replace of the lock file is one step for every caller that goes through here (threads and
// processes alike): without it, two callers that both found the same stale lock could each remove it, the
// second removing the first one's fresh lock. The guard is a lock on the file "<lock file>.guard" beside
// it, which the system drops when its holder dies; it is a file of its own, opened for writing, because an
// exclusive lock over NFS needs that and a directory cannot be opened so. The holder removes it before
// letting go, so it exists only while a caller is in here. Where the file system has no such lock at all,
// the exclusive create still keeps two callers from creating the lock file together; any other failure to
// lock is an error, never a step taken unguarded.
class Guard {
public:
    explicit Guard(const std::string& lock_file) : path_(lock_file + ".guard") {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
        if (fd_) (void)os::remove_file(path_);
    }

    // Takes the lock, waiting for it.
    std::expected<void, ContextError> take() {
        auto fd = os::lock_exclusive(path_);
        if (fd) {
            fd_ = std::move(*fd);
            return {};
        }
        if (fd.error().os_code == ENOLCK || fd.error().os_code == EOPNOTSUPP) return {};
        return std::unexpected(io_context(fd.error(), "Failed to lock guard file at " + path_));
    }

private:
    std::string path_;
    os::UniqueFd fd_;  // closed after the destructor has removed the file
};

}  // namespace

std::expected<bool, ContextError> ProcessLock::try_acquire() {
    if (auto r = os::create_dir_all(os::parent_of(lock_file_)); !r)
        return std::unexpected(io_context(r.error(), "Failed to create lock directory for process lock"));
    Guard held(lock_file_);
    if (auto taken = held.take(); !taken) return std::unexpected(std::move(taken.error()));
    const auto own = static_cast<std::uint32_t>(::getpid());
    const std::string own_text = std::to_string(own);
    auto take = [&]() -> std::expected<bool, ContextError> {
        auto created = create_lock(lock_file_, own);
        if (!created || !*created) return created;
        acquired_ = true;
        written_pid_ = own;
        text::emit(Level::Info, "Acquired process lock (placeholder PID written)", {{"pid", own_text}});
        return true;
    };

    auto first = take();
    if (!first || *first) return first;

    // A lock file is there: it counts only while its process runs.
    auto content = os::read_utf8_file(lock_file_);
    if (!content) {
        if (!content.error().means_absent())
            return std::unexpected(io_context(content.error(), "Failed to read PID lock file at " + lock_file_));
        // Released between our create and this read: try once more below.
    } else {
        auto pid = parse_lock_pid(text::trim_white_space(*content));
        if (!pid)
            return std::unexpected(
                std::move(pid.error()).context("Failed to parse PID from lock file at " + lock_file_));
        const std::string pid_text = std::to_string(*pid);
        // A live holder, even one of another user, keeps its lock.
        if (os::process_alive(static_cast<pid_t>(*pid))) {
            text::emit(Level::Warn, "Vesk server is already running (lock held by PID " + pid_text + ")",
                       {{"pid", pid_text}, {"lock_file", lock_file_}});
            return false;
        }
        text::emit(Level::Info, "Removing stale lock file (PID " + pid_text + " no longer running)",
                   {{"pid", pid_text}, {"lock_file", lock_file_}});
        if (auto r = os::remove_file(lock_file_); !r && !r.error().means_absent())
            return std::unexpected(io_context(r.error(), "Failed to remove stale lock file at " + lock_file_));
    }
    // False again means a caller outside the guard created the lock first.
    return take();
}

std::expected<std::optional<std::uint32_t>, ContextError> ProcessLock::read_daemon_pid() const {
    if (!os::exists(lock_file_)) return std::nullopt;
    auto content = os::read_utf8_file(lock_file_);
    if (!content)
        return std::unexpected(io_context(content.error(), "Failed to read PID from lock file at " + lock_file_));
    std::string_view trimmed = text::trim_white_space(*content);
    auto pid = parse_lock_pid(trimmed);
    if (!pid)
        return std::unexpected(std::move(pid.error()).context("Failed to parse PID '" + std::string(trimmed) +
                                                              "' from lock file at " + lock_file_));
    return *pid;
}

std::expected<void, ContextError> ProcessLock::write_daemon_pid(std::uint32_t pid) {
    const std::string pid_text = std::to_string(pid);
    // Replaced in one step, so a caller testing the lock never reads it empty.
    if (auto r = os::write_file_atomic(lock_file_, pid_text); !r)
        return std::unexpected(
            io_context(r.error(), "Failed to write daemon PID " + pid_text + " to lock file at " + lock_file_));
    written_pid_ = pid;
    text::emit(Level::Info, "Wrote daemon PID to lock file", {{"daemon_pid", pid_text}, {"lock_file", lock_file_}});
    return {};
}

std::expected<void, ContextError> ProcessLock::release() {
    if (!acquired_) return {};
    Guard held(lock_file_);
    if (auto taken = held.take(); !taken) return std::unexpected(std::move(taken.error()));
    auto content = os::read_utf8_file(lock_file_);
    if (!content) {
        if (!os::exists(lock_file_)) {
            acquired_ = false;
            return {};
        }
        return std::unexpected(io_context(content.error(), "Failed to remove lock file"));
    }
    auto pid = parse_lock_pid(text::trim_white_space(*content));
    if (!pid || *pid != written_pid_) {
        // Someone else's lock by now (ours was taken over as stale): it is not ours to remove.
        acquired_ = false;
        return {};
    }
    if (auto r = os::remove_file(lock_file_); !r && !r.error().means_absent())
        return std::unexpected(io_context(r.error(), "Failed to remove lock file"));
    acquired_ = false;
    text::emit(Level::Info, "Released process lock");
    return {};
}

}  // namespace kiv::repo::server
