#include "core/os/dir_write.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/os/fs.hpp"

namespace kiv::os {

namespace {

// Attempts at a free temporary name before giving up.
constexpr int kMaxTempNames = 100;
// Times a lock file is opened anew because its holder removed it while we waited for the lock.
constexpr int kMaxLockReopens = 100;

std::atomic<unsigned long> temp_counter{0};

std::unexpected<IoError> last_error() { return std::unexpected(IoError::from_errno(errno)); }

// What flushes a directory: the directory opened for reading or, when it may not be read, a descriptor of
// a file on the same file system (or none: every file system is flushed then).
struct DirFlush {
    UniqueFd readable;
    UniqueFd entry;  // opened here for the fallback
    int file = -1;   // the caller's own, for the fallback
};

// Opens `dir` for reading; where that is denied, opens the entry `name` (when given and no `file` is)
// without following a link or blocking, before the caller removes it.
std::expected<DirFlush, IoError> prepare_flush(int dir, int file, std::string_view name) {
    DirFlush f;
    f.file = file;
    f.readable.reset(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (f.readable) return f;
    if (errno != EACCES) return last_error();
    constexpr int kQuietly = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (file < 0 && !name.empty()) f.entry.reset(::openat(dir, std::string(name).c_str(), kQuietly));
    return f;
}

std::expected<void, IoError> flush(const DirFlush& f) {
    if (f.readable) {
        if (::fsync(f.readable.get()) != 0 && errno != EINVAL) return last_error();
        return {};
    }
    const int through = f.file >= 0 ? f.file : f.entry.get();
    if (through < 0) {
        ::sync();
        return {};
    }
    if (::syncfs(through) != 0) return last_error();
    return {};
}

// Flushes the directory, then closes the written file, reporting close's own failure.
std::expected<void, IoError> sync_and_close(int dir, UniqueFd& fd) {
    if (auto synced = sync_dir(dir, fd.get()); !synced) return synced;
    if (fd.close_checked() != 0) return last_error();
    return {};
}

}  // namespace

std::expected<UniqueFd, IoError> create_temp_at(int dir, std::string_view hint, mode_t mode, std::string& name) {
    if (has_nul(hint)) return std::unexpected(nul_in_path_error());
    for (int attempt = 0; attempt < kMaxTempNames; ++attempt) {
        // Only a prefix of the hint, so a target whose name is near the length limit still gets a
        // temporary name the file system accepts.
        name.assign(1, '.');  // not `= "."`, on which GCC 12 warns falsely (-Wrestrict) once inlined
        name.append(hint.substr(0, 64)).append(".tmp").append(std::to_string(::getpid())).push_back('-');
        name.append(std::to_string(temp_counter.fetch_add(1)));
        UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (fd) return fd;
        if (errno != EEXIST) return last_error();
    }
    return std::unexpected(IoError::from_errno(EEXIST));
}

std::expected<void, IoError> write_synced(int fd, std::string_view data) {
    if (auto w = write_all(fd, data); !w) return w;
    if (::fsync(fd) != 0) return last_error();
    return {};
}

std::expected<void, IoError> sync_dir(int dir, int file, std::string_view name) {
    auto f = prepare_flush(dir, file, name);
    if (!f) return std::unexpected(std::move(f.error()));
    return flush(*f);
}

std::expected<void, IoError> remove_at(int dir, std::string_view name_view) {
    if (has_nul(name_view)) return std::unexpected(nul_in_path_error());
    const std::string name(name_view);
    auto f = prepare_flush(dir, -1, name);
    if (!f) return std::unexpected(std::move(f.error()));
    if (::unlinkat(dir, name.c_str(), 0) != 0) return last_error();
    return flush(*f);
}

std::expected<void, IoError> replace_file_at(int dir, std::string_view name_view, std::string_view data) {
    if (has_nul(name_view)) return std::unexpected(nul_in_path_error());
    const std::string name(name_view);
    // The entry itself, not what a link under the name leads to: the link is what gets replaced.
    struct stat existing;
    const bool found = ::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (found && S_ISDIR(existing.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));

    std::string temp;
    // 0666 so that a new file gets the same permissions as one created in place.
    auto fd = create_temp_at(dir, name, 0666, temp);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto fail = [&](IoError err) -> std::expected<void, IoError> {
        fd->reset();
        ::unlinkat(dir, temp.c_str(), 0);
        return std::unexpected(std::move(err));
    };
    // A regular file keeps its permission bits; a link's own bits mean nothing for the file replacing it.
    if (found && S_ISREG(existing.st_mode) && ::fchmod(fd->get(), existing.st_mode & 07777) != 0)
        return fail(IoError::from_errno(errno));
    if (auto w = write_synced(fd->get(), data); !w) return fail(std::move(w.error()));
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return fail(IoError::from_errno(errno));
    return sync_and_close(dir, *fd);
}

std::expected<void, IoError> create_file_at(int dir, std::string_view name_view, std::string_view data, mode_t mode) {
    if (has_nul(name_view)) return std::unexpected(nul_in_path_error());
    const std::string name(name_view);
    std::string temp;
    auto fd = create_temp_at(dir, name, mode, temp);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto written = write_synced(fd->get(), data);
    int link_err = 0;
    if (written && ::linkat(dir, temp.c_str(), dir, name.c_str(), 0) != 0) link_err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    if (!written) return written;
    if (link_err == 0) return sync_and_close(dir, *fd);
    if (link_err != EPERM && link_err != EOPNOTSUPP && link_err != ENOSYS)
        return std::unexpected(IoError::from_errno(link_err));
    fd->reset();

    // No hard links here: create the file itself exclusively and remove it again if the write fails.
    UniqueFd direct(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!direct) return last_error();
    if (auto w = write_synced(direct.get(), data); !w) {
        direct.reset();
        ::unlinkat(dir, name.c_str(), 0);
        return w;
    }
    return sync_and_close(dir, direct);
}

std::expected<void, IoError> create_empty_at(int dir, std::string_view name, mode_t mode) {
    if (has_nul(name)) return std::unexpected(nul_in_path_error());
    UniqueFd fd(::openat(dir, std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return last_error();
    return sync_and_close(dir, fd);
}

std::expected<UniqueFd, IoError> lock_at(int dir, std::string_view name_view, std::string_view shown) {
    if (has_nul(name_view)) return std::unexpected(nul_in_path_error());
    const std::string name(name_view);
    for (int attempt = 0;; ++attempt) {
        // Without blocking: a FIFO planted under the name would otherwise hold the open forever. Opened for
        // writing with no reader, a FIFO (or a socket) answers ENXIO; a directory answers EISDIR.
        constexpr int kFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | kFlags, 0666));
        // A lock file another user made (0644 under the usual mask) may only be read: a local lock works on
        // that too, so every user of a shared tree can take it. The type check below refuses what is no file.
        if (!fd && (errno == EACCES || errno == EROFS)) fd.reset(::openat(dir, name.c_str(), O_RDONLY | kFlags, 0666));
        if (!fd) {
            if (errno == ENXIO || errno == EISDIR) return std::unexpected(not_regular_file(shown));
            return last_error();
        }
        struct stat held;
        if (::fstat(fd.get(), &held) != 0) return last_error();
        if (!S_ISREG(held.st_mode)) return std::unexpected(not_regular_file(shown));
        if (auto locked = lock_fd_exclusive(fd.get()); !locked) return std::unexpected(std::move(locked.error()));
        struct stat now;
        const bool same = ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                          now.st_dev == held.st_dev && now.st_ino == held.st_ino;
        if (same) return fd;
        if (attempt >= kMaxLockReopens) return std::unexpected(IoError::from_errno(EAGAIN));
    }
}

}  // namespace kiv::os
