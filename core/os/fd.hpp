// A file descriptor that closes itself, so no error path can leak one, and the few loops every user of a
// descriptor needs written once: an interrupted call is resumed, a short write continued.
#pragma once

#include <unistd.h>

#include <expected>
#include <string_view>
#include <utility>

#include "core/os/io_error.hpp"

namespace kiv::os {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports close's own failure (it matters after writing: NFS and quotas report late).
    int close_checked() {
        int fd = std::exchange(fd_, -1);
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fd_ = -1;
};

// Writes all of `data` to `fd`.
std::expected<void, IoError> write_all(int fd, std::string_view data);

// Takes an exclusive advisory lock (flock) on `fd`, waiting for it.
std::expected<void, IoError> lock_fd_exclusive(int fd);

}  // namespace kiv::os
