/*
 * Defines openat for the whole test program. Before passing each call to the next definition,
 * normally the C library's, it may delete the armed name and plant a symbolic link in its place.
 * SwapOnOpen arms one name and target under a mutex and clears them on destruction.
 */
#include "tests/core/swap_on_open.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <mutex>
#include <optional>

namespace kiv::test {
namespace {

struct Armed {
    std::string name;
    std::string target;
    bool swapped = false;
};

std::mutex armed_mutex;
std::optional<Armed> armed;  // while a SwapOnOpen is alive

// Replaces `name` in `dir` with the link when it is the armed name, once.
void swap_if_armed(int dir, const char* name, int flags) {
    // O_PATH opens are passed over, so a walk that only holds directories does not trigger the
    // swap.
    if ((flags & O_PATH) != 0) return;
    const std::lock_guard<std::mutex> hold(armed_mutex);
    // The whole path argument must equal the name, so only an open by bare name relative to a
    // directory descriptor matches.
    if (!armed || armed->swapped || armed->name != name) return;
    ::unlinkat(dir, name, 0);
    // swapped is set only when the link was made, so a failed symlinkat leaves the next matching
    // open to try again.
    armed->swapped = ::symlinkat(armed->target.c_str(), dir, name) == 0;
}

}  // namespace

SwapOnOpen::SwapOnOpen(std::string name, std::string target) {
    const std::lock_guard<std::mutex> hold(armed_mutex);
    armed = Armed{std::move(name), std::move(target)};
}

SwapOnOpen::~SwapOnOpen() {
    const std::lock_guard<std::mutex> hold(armed_mutex);
    armed.reset();
}

bool SwapOnOpen::swapped() const {
    const std::lock_guard<std::mutex> hold(armed_mutex);
    return armed && armed->swapped;
}

}  // namespace kiv::test

extern "C" int openat(int dir, const char* path, int flags, ...) {
    static const auto through = reinterpret_cast<int (*)(int, const char*, int, ...)>(::dlsym(RTLD_NEXT, "openat"));
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    kiv::test::swap_if_armed(dir, path, flags);
    return through(dir, path, flags, mode);
}
