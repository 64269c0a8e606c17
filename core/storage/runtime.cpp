#include "core/storage/runtime.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

namespace kiv::storage {

namespace {

enum State : int { kQueued, kRunning, kDone };

std::string os_error_debug(int code) {
    return "Os { code: " + std::to_string(code) + ", message: \"" + std::strerror(code) + "\" }";
}

}  // namespace

struct Runtime::Job {
    Work work;
    std::atomic<int> state{kQueued};
    std::atomic<bool> cancelled{false};
    std::mutex mu;
    std::condition_variable done_cv;
    bool done = false;

    // The thread that moves the job out of kQueued runs it; everyone else waits for it to finish.
    bool claim() {
        int expected = kQueued;
        return state.compare_exchange_strong(expected, kRunning);
    }
    void run() {
        work(cancelled);
        finish();
    }
    void finish() {
        state.store(kDone);
        std::lock_guard lock(mu);
        done = true;
        done_cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu);
        done_cv.wait(lock, [&] { return done; });
    }
};

void Runtime::JobHandle::run_or_wait() {
    if (!job_) return;
    if (job_->claim()) {
        job_->run();
    } else {
        job_->wait();
    }
}

void Runtime::JobHandle::cancel() {
    if (!job_) return;
    job_->cancelled.store(true);
    if (job_->claim()) {
        job_->finish();  // never began: nothing to undo
    } else {
        job_->wait();
    }
    job_.reset();
}

Runtime::Runtime() : pid_(::getpid()) {}

std::expected<std::unique_ptr<Runtime>, StorageError> Runtime::create(std::size_t workers) {
    std::unique_ptr<Runtime> rt(new Runtime());
    workers = std::max<std::size_t>(workers, 1);
    try {
        rt->threads_.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) rt->threads_.emplace_back([r = rt.get()] { r->worker_loop(); });
    } catch (const std::system_error& e) {
        return std::unexpected(StorageError::init(os_error_debug(e.code().value())));  // the destructor joins those started
    }
    return rt;
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    // Work still queued never ran; its owners are waiting for it or about to cancel it.
    for (auto& job : queue_) {
        if (job->claim()) job->finish();
    }
}

Runtime::JobHandle Runtime::spawn(Work work) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    {
        std::lock_guard lock(mu_);
        queue_.push_back(job);
    }
    wake_.notify_one();
    return JobHandle(std::move(job));
}

void Runtime::worker_loop() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mu_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Its owner may have run or cancelled it meanwhile.
        if (job->claim()) job->run();
    }
}

namespace {

std::mutex g_create_mu;
std::atomic<Runtime*> g_runtime{nullptr};

// A fork while another thread is creating the runtime must not leave the child with a locked mutex.
void register_fork_handlers() {
    static const bool registered = [] {
        ::pthread_atfork([] { g_create_mu.lock(); }, [] { g_create_mu.unlock(); }, [] { g_create_mu.unlock(); });
        return true;
    }();
    (void)registered;
}

}  // namespace

std::expected<Runtime*, StorageError> Runtime::process() {
    register_fork_handlers();
    const pid_t pid = ::getpid();
    Runtime* rt = g_runtime.load(std::memory_order_acquire);
    if (rt != nullptr && rt->pid_ == pid) return rt;
    std::lock_guard lock(g_create_mu);
    rt = g_runtime.load(std::memory_order_acquire);
    if (rt != nullptr && rt->pid_ == pid) return rt;
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    auto created = create(workers);
    if (!created) return std::unexpected(std::move(created.error()));
    // A runtime inherited from the parent process is left alone: its threads do not exist here and its
    // locks may be held forever. It lives on as a leak, like the runtime itself until the process ends.
    rt = created->release();
    g_runtime.store(rt, std::memory_order_release);
    return rt;
}

}  // namespace kiv::storage
