/*
 * Keeps one Idle set of handles per process behind an atomic pointer. idle() installs a new set
 * when the recorded pid differs from the current one, so a forked child starts empty. lease()
 * takes the most recently returned handle or makes a new one, and Lease's destructor puts it back
 * under the mutex.
 */
#include "core/storage/s3/handle_pool.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace kiv::storage::s3 {

struct HandlePool::Idle {
    pid_t pid = ::getpid();
    std::mutex mu;
    std::vector<os::HttpHandle> handles;
};

// A null handle, from a failed creation, is not put back.
HandlePool::Lease::~Lease() {
    if (!handle_) return;
    std::lock_guard lock(idle_.mu);
    idle_.handles.push_back(std::move(handle_));
}

HandlePool::~HandlePool() {
    Idle* idle = idle_.load();
    // Another process's handles hold its connections: left alone.
    if (idle != nullptr && idle->pid == ::getpid()) delete idle;
}

// When two threads race to install a set, the loser deletes its own and loops with the winner's
// now held in `p`.
HandlePool::Idle& HandlePool::idle() const {
    Idle* p = idle_.load(std::memory_order_acquire);
    const pid_t pid = ::getpid();
    while (p == nullptr || p->pid != pid) {
        auto* fresh = new Idle();
        if (idle_.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return *fresh;
        delete fresh;  // another thread installed one; `p` now holds it
    }
    return *p;
}

HandlePool::Lease HandlePool::lease() const {
    Idle& idle = this->idle();
    {
        std::lock_guard lock(idle.mu);
        if (!idle.handles.empty()) {
            os::HttpHandle h = std::move(idle.handles.back());
            idle.handles.pop_back();
            return Lease(idle, std::move(h));
        }
    }
    return Lease(idle, os::new_http_handle());
}

}  // namespace kiv::storage::s3
