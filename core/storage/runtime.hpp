// The process-wide runtime of media ingestion: a small pool of worker threads that take work off a calling
// thread (writing or digesting a payload) while that thread hashes it. Store operations themselves run on
// the calling thread, each thread blocking only itself. Threads do not survive fork(): a child process gets
// a runtime of its own on first use and never touches its parent's.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/storage/error.hpp"

namespace kiv::storage {

class Runtime {
public:
    // Work for a worker; it should return early once `cancelled` is set.
    using Work = std::function<void(const std::atomic<bool>& cancelled)>;

    struct Job;

    // One queued piece of work. Destroying the handle cancels the work and waits for it, so work never
    // outlives the data it borrows.
    class JobHandle {
    public:
        JobHandle() = default;
        explicit JobHandle(std::shared_ptr<Job> job) : job_(std::move(job)) {}
        JobHandle(JobHandle&&) noexcept = default;
        JobHandle& operator=(JobHandle&& o) noexcept {
            if (this != &o) {
                cancel();
                job_ = std::move(o.job_);
            }
            return *this;
        }
        ~JobHandle() { cancel(); }

        // Runs the work on this thread when no worker has begun it, else waits until the worker is done.
        void run_or_wait();
        // Work not begun never runs; running work sees its flag set; returns once it has ended.
        void cancel();

    private:
        std::shared_ptr<Job> job_;
    };

    // A runtime with `workers` threads (at least one). Fails with StorageError::Init whose payload is the
    // system's refusal to start a thread in its debug form: Os { code: 11, message: "Resource temporarily
    // unavailable" }.
    static std::expected<std::unique_ptr<Runtime>, StorageError> create(std::size_t workers);

    // The process's runtime, created on first use with a worker per processor (at most 16), and created
    // afresh in a forked child. Nothing is kept when creation fails, so the next call tries again.
    static std::expected<Runtime*, StorageError> process();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();  // stops and joins the workers

    JobHandle spawn(Work work);

    std::size_t worker_count() const { return threads_.size(); }
    pid_t owner_pid() const { return pid_; }

private:
    Runtime();
    void worker_loop();

    pid_t pid_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace kiv::storage
