/*
 * Resolves the temporary directory to an absolute path, makes a uniquely named directory with
 * mkdtemp, and removes it again. Removal unlinks entries through a descriptor of the directory
 * itself and goes one level deep: a non-empty subdirectory stays, and then the final rmdir fails.
 */
#include "core/os/private_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/os/fs.hpp"

namespace kiv::os {

std::expected<std::string, IoError> absolute_temp_dir() {
    std::string dir = temp_dir();
    if (has_nul(dir)) return std::unexpected(nul_in_path_error());
    if (dir.starts_with('/')) return dir;
    auto cwd = current_dir();
    if (!cwd) return std::unexpected(std::move(cwd.error()));
    // An empty temporary directory setting means the current directory itself.
    return dir.empty() ? *cwd : join(*cwd, dir);
}

std::expected<std::string, IoError> make_private_dir(std::string_view parent, std::string_view stem) {
    if (has_nul(parent) || has_nul(stem)) return std::unexpected(nul_in_path_error());
    std::string path = join(parent, std::string(stem) + "XXXXXX");
    // mkdtemp rewrites the six trailing X's in place, so on success `path` holds the created name.
    if (::mkdtemp(path.data()) == nullptr) return std::unexpected(IoError::at(path, errno));
    return path;
}

std::expected<void, IoError> remove_private_dir(std::string_view dir) {
    if (has_nul(dir)) return std::unexpected(nul_in_path_error());
    const std::string path(dir);
    // O_NOFOLLOW refuses a final symbolic link, so the entries of whatever a link points at are
    // never unlinked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::at(path, errno));
    // On success the stream owns `fd` and closedir closes it; on failure it is closed here.
    if (DIR* d = ::fdopendir(fd)) {
        while (const struct dirent* e = ::readdir(d)) {
            const std::string_view name(e->d_name);
            if (name == "." || name == "..") continue;
            // unlink fails with EISDIR on a directory, and the retry removes it only when empty.
            // Other failures are ignored, and a leftover entry makes the rmdir below report the
            // error.
            if (::unlinkat(fd, e->d_name, 0) != 0 && errno == EISDIR) (void)::unlinkat(fd, e->d_name, AT_REMOVEDIR);
        }
        ::closedir(d);
    } else {
        ::close(fd);
    }
    if (::rmdir(path.c_str()) != 0) return std::unexpected(IoError::at(path, errno));
    return {};
}

}  // namespace kiv::os
