#include "core/os/dir_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/os/fs.hpp"

namespace kiv::os {

namespace {

std::atomic<unsigned long> temp_counter{0};

std::unexpected<IoError> last_error() { return std::unexpected(IoError::from_errno(errno)); }

}  // namespace

std::expected<UniqueFd, IoError> create_temp_at(int dir, std::string_view hint, mode_t mode, std::string& name) {
    if (has_nul(hint)) return std::unexpected(nul_in_path_error());
    for (int attempt = 0; attempt < 100; ++attempt) {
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

std::expected<void, IoError> write_synced(UniqueFd& fd, std::string_view data) {
    if (auto w = write_all(fd.get(), data); !w) return w;
    return close_synced(fd);
}

std::expected<void, IoError> sync_dir(int dir) {
    UniqueFd readable(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable) {
        if (errno == EACCES) return {};
        return last_error();
    }
    if (::fsync(readable.get()) != 0 && errno != EINVAL) return last_error();
    return {};
}

std::expected<void, IoError> replace_file_at(int dir, std::string_view name_view, std::string_view data) {
    if (has_nul(name_view)) return std::unexpected(nul_in_path_error());
    const std::string name(name_view);
    struct stat existing;
    const bool found = ::fstatat(dir, name.c_str(), &existing, 0) == 0;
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
    if (found && ::fchmod(fd->get(), existing.st_mode & 07777) != 0) return fail(IoError::from_errno(errno));
    if (auto w = write_synced(*fd, data); !w) return fail(std::move(w.error()));
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return fail(IoError::from_errno(errno));
    return sync_dir(dir);
}

std::expected<void, IoError> create_file_at(int dir, std::string_view name_view, std::string_view data, mode_t mode) {
    if (has_nul(name_view)) return std::unexpected(nul_in_path_error());
    const std::string name(name_view);
    std::string temp;
    auto fd = create_temp_at(dir, name, mode, temp);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto written = write_synced(*fd, data);
    int link_err = 0;
    if (written && ::linkat(dir, temp.c_str(), dir, name.c_str(), 0) != 0) link_err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    if (!written) return written;
    if (link_err == 0) return sync_dir(dir);
    if (link_err != EPERM && link_err != EOPNOTSUPP && link_err != ENOSYS)
        return std::unexpected(IoError::from_errno(link_err));

    // No hard links here: create the file itself exclusively and remove it again if the write fails.
    UniqueFd direct(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!direct) return last_error();
    if (auto w = write_synced(direct, data); !w) {
        ::unlinkat(dir, name.c_str(), 0);
        return w;
    }
    return sync_dir(dir);
}

std::expected<void, IoError> create_empty_at(int dir, std::string_view name, mode_t mode) {
    if (has_nul(name)) return std::unexpected(nul_in_path_error());
    UniqueFd fd(::openat(dir, std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return last_error();
    if (fd.close_checked() != 0) return last_error();
    return sync_dir(dir);
}

}  // namespace kiv::os
