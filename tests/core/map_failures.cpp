/*
 * Defines mremap and munmap for the whole test program. Each checks the one armed plan under a
 * lock and fails with ENOMEM when the plan says so; otherwise it calls the next definition that
 * dlsym finds, normally the C library's. MapFailures arms a plan in its constructor and clears it
 * in its destructor, so outside that lifetime both calls pass straight through.
 */
#include "tests/core/map_failures.hpp"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <optional>

namespace kiv::test {
namespace {

struct Armed {
    MapFailures::Plan plan;
    PageMoves moves;
    int calls = 0;
};

std::recursive_mutex armed_mutex;  // at_failure may map and unmap itself
std::optional<Armed> armed;        // while a MapFailures is alive

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int real_munmap(void* address, size_t length) {
    static const auto through = real<int (*)(void*, size_t)>("munmap");
    return through(address, length);
}

}  // namespace

MapFailures::MapFailures(Plan plan) {
    const std::lock_guard hold(armed_mutex);
    armed = Armed{std::move(plan), {}};
}

MapFailures::~MapFailures() {
    const std::lock_guard hold(armed_mutex);
    armed.reset();
}

}  // namespace kiv::test

using kiv::test::armed;
using kiv::test::armed_mutex;

extern "C" void* mremap(void* old_address, size_t old_size, size_t new_size, int flags, ...) {
    static const auto through = kiv::test::real<void* (*)(void*, size_t, size_t, int, ...)>("mremap");
    void* new_address = nullptr;
    // The fifth argument exists only with MREMAP_FIXED, so it is read only then; a failing move
    // without that flag records a null destination.
    if ((flags & MREMAP_FIXED) != 0) {
        va_list args;
        va_start(args, flags);
        new_address = va_arg(args, void*);
        va_end(args);
    }
    {
        const std::lock_guard hold(armed_mutex);
        // Counting starts at arming. With failing_mremap = 2, the first call passes through, the
        // second fails and runs at_failure, and the third and every later call fail at once.
        if (armed && ++armed->calls >= armed->plan.failing_mremap) {
            if (armed->calls == armed->plan.failing_mremap) {
                armed->moves.failing_to = new_address;
                if (armed->plan.empties_destination && new_address != nullptr)
                    kiv::test::real_munmap(new_address, new_size);
                if (armed->plan.at_failure) armed->plan.at_failure(armed->moves);
            }
            errno = ENOMEM;
            return MAP_FAILED;
        }
    }
    void* moved = through(old_address, old_size, new_size, flags, new_address);
    const std::lock_guard hold(armed_mutex);
    // Only successful moves are recorded, so from and to stay paired index by index.
    if (armed && moved != MAP_FAILED) {
        armed->moves.from.push_back(old_address);
        armed->moves.to.push_back(moved);
    }
    return moved;
}

extern "C" int munmap(void* address, size_t length) {
    {
        const std::lock_guard hold(armed_mutex);
        if (armed && armed->plan.munmap_fails) {
            errno = ENOMEM;
            return -1;
        }
    }
    return kiv::test::real_munmap(address, length);
}
