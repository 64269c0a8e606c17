// Easy handles for one client, kept with their connections between requests and shared by its threads. A
// forked child never uses its parent's: a connection carries one conversation, and the parent may still be
// in it. The child starts a pool of its own and leaves the parent's handles alone.
#pragma once

#include <atomic>

#include "core/os/http.hpp"

namespace kiv::storage::s3 {

class HandlePool {
    struct Idle;  // this process's idle handles

public:
    // A handle taken for one request and given back on every way out.
    class Lease {
    public:
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        // Null when no handle could be made (out of memory).
        CURL* get() const { return handle_.get(); }

    private:
        friend class HandlePool;
        Lease(Idle& idle, os::HttpHandle handle) : idle_(idle), handle_(std::move(handle)) {}
        Idle& idle_;
        os::HttpHandle handle_;
    };

    HandlePool() = default;
    HandlePool(const HandlePool&) = delete;
    HandlePool& operator=(const HandlePool&) = delete;
    ~HandlePool();

    Lease lease() const;

private:
    Idle& idle() const;
    mutable std::atomic<Idle*> idle_{nullptr};
};

}  // namespace kiv::storage::s3
