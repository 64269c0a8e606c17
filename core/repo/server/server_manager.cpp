#include "core/repo/server/server_manager.hpp"

#include <thread>

#include "core/os/fs.hpp"
#include "core/os/process.hpp"
#include "core/repo/server/process_lock.hpp"
#include "core/repo/server/process_manager.hpp"
#include "core/text/events.hpp"

namespace kiv::repo::server {

namespace {

using model::ContextError;
using text::Level;

// A lock held by a live process: the server it started must already answer.
std::expected<void, ContextError> check_existing(const ServerManager& m, const ProcessLock& lock) {
    std::string pid_text = "unknown";
    if (auto pid = lock.read_daemon_pid(); pid && *pid) pid_text = std::to_string(**pid);
    text::emit(Level::Info, "Server lock already held, verifying daemon health", {{"daemon_pid", pid_text}});
    auto healthy = VeskProcessManager::health_check(m.port, m.check_timeout);
    if (!healthy) return std::unexpected(std::move(healthy.error()));
    if (*healthy) {
        text::emit(Level::Info, "Existing daemon is healthy and running", {{"daemon_pid", pid_text}});
        return {};
    }
    text::emit(Level::Warn,
               "Server lock held but daemon health check failed — the daemon may have crashed. Remove the lock "
               "file at '" + lock.lock_file() + "' and retry.",
               {{"daemon_pid", pid_text}});
    return std::unexpected(ContextError("Vesk server (PID " + pid_text +
                                        ") is not responding. It may have crashed. Try: kiv doctor, or manually "
                                        "remove '" + lock.lock_file() + "'."));
}

// The lock is ours: start the server and wait for it. Every way out leaves the lock released.
std::expected<void, ContextError> start_internal(const ServerManager& m, ProcessLock& lock) {
    VeskProcessManager process(m.kiv_dir, m.server_command);
    auto pid = process.start();
    if (!pid) return std::unexpected(std::move(pid.error()).context("Failed to start Vesk server process"));
    if (auto w = lock.write_daemon_pid(static_cast<std::uint32_t>(*pid)); !w)
        return std::unexpected(std::move(w.error()).context("Failed to write server PID to lock file"));
    const std::string pid_text = std::to_string(*pid);
    text::emit(Level::Info, "Vesk daemon spawned in detached mode, waiting for health check",
               {{"daemon_pid", pid_text}});

    bool healthy = false;
    const std::string max_text = std::to_string(m.max_retries);
    for (std::uint32_t n = 1; n <= m.max_retries; ++n) {
        auto waited = VeskProcessManager::wait_for_healthy(m.port, m.startup_timeout, m.health_interval);
        if (waited) {
            healthy = true;
            break;
        }
        const std::string n_text = std::to_string(n);
        text::emit(Level::Warn, "Health check attempt " + n_text + " of " + max_text + " failed",
                   {{"attempt", n_text}, {"max_retries", max_text}, {"error", waited.error().message()}});
        if (n < m.max_retries) std::this_thread::sleep_for(m.health_interval);
    }
    // The server is never stopped or waited for; this only collects it if it has already exited, so it does
    // not linger as a zombie of the calling process.
    (void)os::try_reap(*pid);

    if (!healthy) {
        if (auto r = lock.release(); !r) return std::unexpected(std::move(r.error()));
        return std::unexpected(ContextError("[KIV-ERR-006] Vesk server failed to become healthy after " + max_text +
                                            " retries. Check logs at '" + process.log_file() +
                                            "' for startup errors."));
    }
    text::emit(Level::Info, "Vesk server is running and healthy");
    (void)lock.release();
    return {};
}

}  // namespace

std::string ServerManager::lock_file() const { return os::join(kiv_dir, "vesk/pid"); }

std::expected<void, ContextError> ServerManager::ensure_running() const {
    text::emit(Level::Info, "Ensuring Vesk server is running");
    // Dropping the lock on any way out releases it, so a failed start never leaves it behind.
    ProcessLock lock(lock_file());
    auto acquired = lock.try_acquire();
    if (!acquired) return std::unexpected(std::move(acquired.error()));
    if (!*acquired) return check_existing(*this, lock);
    return start_internal(*this, lock);
}

}  // namespace kiv::repo::server
