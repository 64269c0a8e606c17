/*
 * Retry loops over write and flock: each resumes after EINTR and turns any other failure into an
 * IoError built from errno.
 */
#include "core/os/fd.hpp"

#include <sys/file.h>

#include <cerrno>

namespace kiv::os {

std::expected<void, IoError> write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        // A short write moves the offset on and the loop writes the remainder: 3 of 10 bytes
        // written leaves 7 to go.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, IoError> lock_fd_exclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
    return {};
}

}  // namespace kiv::os
