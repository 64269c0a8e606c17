// A new file written under a temporary name in its final directory and renamed into place only once it is
// complete and on disk, so a crash or an abandoned write never leaves a torn file under the final name.
// Unlike write_file_atomic, the final name need not be known when writing starts.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "core/os/fd.hpp"
#include "core/os/io_error.hpp"

namespace kiv::os {

class PendingFile {
public:
    // A fresh temporary file in the directory `dir` (a descriptor the file keeps; RootDir::open_dir gives
    // one), named ".<hint>.tmp<pid>-<n>".
    static std::expected<PendingFile, IoError> create(UniqueFd dir, std::string_view hint);

    PendingFile(PendingFile&& o) noexcept
        : dir_(std::move(o.dir_)), fd_(std::move(o.fd_)), temp_(std::exchange(o.temp_, {})), written_(o.written_) {}
    PendingFile& operator=(PendingFile&& o) noexcept {
        if (this != &o) {
            discard();
            dir_ = std::move(o.dir_);
            fd_ = std::move(o.fd_);
            temp_ = std::exchange(o.temp_, {});
            written_ = o.written_;
        }
        return *this;
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Not committed: the temporary file is closed and removed.
    ~PendingFile();

    // Appends `data`. A large piece (4 MiB or more) has its write-back to disk started at once, so that
    // the flush at commit finds little left to wait for: write large payloads in such pieces.
    std::expected<void, IoError> write(std::string_view data);
    // Flushes the content to disk, renames the file to `name` in its directory, flushes the directory and
    // closes the file. Afterwards (also on failure) the temporary file is gone.
    std::expected<void, IoError> commit(std::string_view name);

    const std::string& temp_name() const { return temp_; }

private:
    PendingFile(UniqueFd dir, UniqueFd fd, std::string temp)
        : dir_(std::move(dir)), fd_(std::move(fd)), temp_(std::move(temp)) {}
    void discard();

    UniqueFd dir_;
    UniqueFd fd_;
    std::string temp_;
    std::size_t written_ = 0;
};

}  // namespace kiv::os
