#include "core/os/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/os/dir_write.hpp"
#include "core/os/fd.hpp"
#include "core/text/unicode.hpp"

namespace kiv::os {

namespace {

// The length of a directory record's name. The record is padded to eight bytes after the name's NUL, so
// that NUL is the first zero byte of the record's last eight bytes that belong to the name field.
std::size_t name_length(const struct dirent64& e) {
    constexpr std::size_t name_at = offsetof(struct dirent64, d_name);
    const char* record = reinterpret_cast<const char*>(&e);
    const std::size_t from = e.d_reclen - 8;  // a record holds at least the fixed fields and eight bytes more
    std::uint64_t word;
    std::memcpy(&word, record + from, 8);
    if constexpr (std::endian::native == std::endian::little) {
        // The fixed fields' bytes that the word reaches are marked as not zero.
        if (from < name_at) word |= ~std::uint64_t{0} >> (64 - 8 * (name_at - from));
        const std::uint64_t zero = (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
        if (zero != 0) return from + static_cast<std::size_t>(std::countr_zero(zero) / 8) - name_at;
    }
    return ::strnlen(e.d_name, e.d_reclen - name_at);
}

// Where a path is taken from for the *at calls. The system takes a path of fewer than PATH_MAX bytes whole,
// from the current directory or the one given; the write beneath a root makes longer ones, a component at a
// time, so a longer one is entered a run of whole components at a time: each run below PATH_MAX opened as a
// directory, links in it followed as the system follows them in a plain path, and the rest taken from there.
// So a file written under any path is read, looked at and removed again by that path.
struct Reached {
    int from = AT_FDCWD;  // the directory a relative path is taken from
    UniqueFd dir;         // the last run entered; empty: none, the rest is taken from `from`
    std::string rest;     // the path from there, below PATH_MAX bytes
    int at() const { return dir ? dir.get() : from; }
};

std::expected<Reached, IoError> reach(std::string_view path, int from = AT_FDCWD) {
    Reached r;
    r.from = from;
    while (path.size() >= PATH_MAX) {
        const std::size_t slash = path.substr(0, PATH_MAX - 1).rfind('/');
        if (slash == std::string_view::npos) return std::unexpected(IoError::from_errno(ENAMETOOLONG));
        const std::string run(path.substr(0, slash == 0 ? 1 : slash));
        UniqueFd next(::openat(r.at(), run.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next) return std::unexpected(IoError::from_errno(errno));
        r.dir = std::move(next);
        path.remove_prefix(slash);
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    }
    r.rest = path.empty() && r.dir ? "." : std::string(path);
    return r;
}

// `openat` for `path` of any length (with O_CLOEXEC); -1 with errno set on failure.
int open_reached(std::string_view path, int flags, int from = AT_FDCWD) {
    auto r = reach(path, from);
    if (!r) {
        errno = *r.error().os_code;
        return -1;
    }
    return ::openat(r->at(), r->rest.c_str(), flags | O_CLOEXEC);
}

// `stat` for `path` of any length; false with errno set on failure.
bool stat_reached(std::string_view path, struct stat& st) {
    auto r = reach(path);
    if (!r) {
        errno = *r.error().os_code;
        return false;
    }
    return ::fstatat(r->at(), r->rest.c_str(), &st, 0) == 0;
}

// The directory `dir` ("" for `from` itself) taken from `from` as an O_PATH descriptor; a failure names it.
std::expected<UniqueFd, IoError> open_dir_from(int from, std::string_view dir) {
    if (dir.empty()) dir = ".";
    UniqueFd fd(open_reached(dir, O_PATH | O_DIRECTORY, from));
    if (!fd) return std::unexpected(IoError::at(dir, errno));
    return fd;
}

// The directory part of `path` once slashes at its end are dropped ("." where there is none).
std::string_view dir_part(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::string_view dir = parent_of(path);
    return dir.empty() ? std::string_view(".") : dir;
}

// The directory of `path` taken from `from`, opened for *at calls (links in it followed, as the plain path
// would be), and the last component's name. A failure names that directory.
struct DirAndName {
    UniqueFd dir;
    std::string name;
};
std::expected<DirAndName, IoError> open_parent_from(int from, std::string_view path) {
    auto dir = open_dir_from(from, dir_part(path));
    if (!dir) return std::unexpected(std::move(dir.error()));
    return DirAndName{std::move(*dir), std::string(file_name(path))};
}
std::expected<DirAndName, IoError> open_parent(std::string_view path) { return open_parent_from(AT_FDCWD, path); }

// A directory just made: its name flushed in its parent.
std::expected<void, IoError> sync_parent(const std::string& path) {
    auto at = open_parent(path);
    if (!at) return std::unexpected(std::move(at.error()));
    return named(sync_dir(at->dir.get(), -1, at->name), path);
}

// The entry a write to `path` replaces: a chain of symbolic links at its end is followed, so the rename
// replaces the file the chain leads to and keeps the links. Each link is read in the directory reached, so a
// path of any length is followed; a relative target goes on from the link's directory, an absolute one from
// "/". The entry is the first name that is not a link or cannot be read as one. As the system's own open, it
// refuses a path that takes more than 40 links (ELOOP), and a name with a slash after it, which must be a
// directory, so no file is written there: ENOTDIR where it is something else, EISDIR where it is a directory or
// nothing. Every link is left as it was.
std::expected<DirAndName, IoError> final_entry(std::string_view path) {
    auto at = open_parent(path);
    // The path as followed, each relative target joined to its link's directory: a failure on the way names
    // its directory, as the plain path would.
    std::string followed(path);
    int hops = 0;
    for (; at && !followed.ends_with('/'); ++hops) {
        struct stat st;
        if (::fstatat(at->dir.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hops == kMaxLinks) return std::unexpected(IoError::at(path, ELOOP));
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlinkat(at->dir.get(), at->name.c_str(), link.data(), link.size());
        if (n < 0) break;
        link.resize(static_cast<std::size_t>(n));
        followed = link.starts_with('/') ? link : followed.substr(0, followed.rfind('/') + 1) + link;
        // An absolute target is taken from "/" whatever the directory given.
        at = open_parent_from(at->dir.get(), link);
        if (!at) at.error().path = dir_part(followed);
    }
    if (!at) return at;
    if (followed.ends_with('/')) {
        struct stat st;
        const bool dir_or_none = ::fstatat(at->dir.get(), (at->name + "/").c_str(), &st, 0) == 0 || errno == ENOENT;
        return std::unexpected(IoError::at(path, dir_or_none ? EISDIR : errno));
    }
    // The links on the way in the targets' directories count too: the system's own count of the whole path
    // (a run of components at a time for a path of PATH_MAX bytes or more).
    if (hops > 0) {
        const UniqueFd whole(open_reached(path, O_PATH));
        if (!whole && errno == ELOOP) return std::unexpected(IoError::at(path, ELOOP));
    }
    return at;
}

}  // namespace

IoError nul_in_path_error() { return IoError::other("file name contained an unexpected NUL byte"); }

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

IoError not_regular_file(std::string_view path) {
    return IoError::other(text::decode_lossy(path) + " is not a regular file");
}

bool exists(std::string_view path) {
    if (has_nul(path)) return false;
    struct stat st;
    return stat_reached(path, st);
}

bool is_directory(std::string_view path) {
    if (has_nul(path)) return false;
    struct stat st;
    return stat_reached(path, st) && S_ISDIR(st.st_mode);
}

std::expected<bool, IoError> try_exists(std::string_view path) {
    if (has_nul(path)) return std::unexpected(nul_in_path_error());
    struct stat st;
    if (stat_reached(path, st)) return true;
    if (IoError::is_absence(errno)) return false;
    return std::unexpected(IoError::at(path, errno));
}

std::expected<std::string, IoError> canonicalize(std::string_view path) {
    if (has_nul(path)) return std::unexpected(nul_in_path_error());
    char* resolved = ::realpath(std::string(path).c_str(), nullptr);
    if (resolved == nullptr) return std::unexpected(IoError::at(path, errno));
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::expected<std::string, IoError> current_dir() {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return std::unexpected(IoError::from_errno(errno));
    std::string out(cwd);
    std::free(cwd);
    return out;
}

std::string_view parent_of(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return {};
    std::string_view parent = path.substr(0, slash);
    // "/x" has the root as its parent; "a//b" has "a".
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return parent.empty() ? std::string_view("/") : parent;
}

std::string join(std::string_view base, std::string_view rest) {
    if (base.empty() || (!rest.empty() && rest.front() == '/')) return std::string(rest);
    std::string out(base);
    if (out.back() != '/') out += '/';
    out += rest;
    return out;
}

std::string_view file_name(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view without_trailing_current(std::string_view path) {
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        if (path.size() > 1 && path.ends_with("/.")) {
            path.remove_suffix(1);
            continue;
        }
        return path;
    }
}

std::optional<std::string_view> last_component(std::string_view path) {
    const std::string_view name = file_name(without_trailing_current(path));
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

std::optional<std::string_view> path_below(std::string_view path, std::string_view dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    if (dir == "/" && path.starts_with('/')) return path.substr(1);
    if (!path.starts_with(dir)) return std::nullopt;
    const std::string_view rest = path.substr(dir.size());
    if (rest.empty()) return rest;
    if (rest.front() != '/') return std::nullopt;
    return rest.substr(1);
}

std::expected<UniqueFd, IoError> open_dir_path(std::string_view dir) {
    if (has_nul(dir)) return std::unexpected(nul_in_path_error());
    return open_dir_from(AT_FDCWD, dir);
}

std::expected<void, IoError> create_dir_all(std::string_view path) {
    if (path.empty()) return {};
    if (has_nul(path)) return std::unexpected(nul_in_path_error());
    std::string p(path);
    if (::mkdir(p.c_str(), 0777) == 0) return sync_parent(p);
    int err = errno;
    if (err != ENOENT) {
        if (is_directory(p)) return {};
        return std::unexpected(IoError::at(path, err));
    }
    std::string_view parent = parent_of(path);
    if (parent == path || parent.empty()) return std::unexpected(IoError::at(path, err));
    if (auto r = create_dir_all(parent); !r) return r;
    if (::mkdir(p.c_str(), 0777) == 0) return sync_parent(p);
    err = errno;
    if (is_directory(p)) return {};
    return std::unexpected(IoError::at(path, err));
}

std::expected<std::string, IoError> read_file(std::string_view path) {
    if (has_nul(path)) return std::unexpected(nul_in_path_error());
    // Opened without blocking, so a FIFO with no writer (or a device that waits on open) cannot stall the
    // call, and judged by the descriptor itself, so a path swapped after a check is judged as it is opened.
    UniqueFd fd(open_reached(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(IoError::at(path, errno));
    return read_opened(fd, path);
}

std::expected<std::string, IoError> read_opened(const UniqueFd& fd, std::string_view path) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::at(path, errno));
    // A directory keeps the system's own answer, as a plain read of it has always given.
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::at(path, EISDIR));
    // Only a regular file has an end: a FIFO would wait forever and a device such as /dev/zero never ends.
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file(path));
    // Back to blocking reads: a file system that honours the flag on regular files must not hand us EAGAIN.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(IoError::at(path, errno));
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::at(path, errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<std::string, IoError> checked_utf8(std::expected<std::string, IoError> data, std::string_view path) {
    if (data && !text::is_valid_utf8(*data))
        return std::unexpected(IoError::about(path, "stream did not contain valid UTF-8"));
    return data;
}

std::expected<std::string, IoError> read_utf8_file(std::string_view path) {
    return checked_utf8(read_file(path), path);
}

std::expected<void, IoError> write_file_atomic(std::string_view path, std::string_view data) {
    if (has_nul(path)) return std::unexpected(nul_in_path_error());
    auto at = final_entry(path);
    if (!at) return std::unexpected(std::move(at.error().on(path)));
    return named(replace_file_at(at->dir.get(), at->name, data), path);
}

std::expected<void, IoError> create_file_exclusive(std::string_view path, std::string_view data, mode_t mode) {
    if (has_nul(path)) return std::unexpected(nul_in_path_error());
    auto at = open_parent(path);
    if (!at) return std::unexpected(std::move(at.error().on(path)));
    return named(create_file_at(at->dir.get(), at->name, data, mode), path);
}

std::expected<UniqueFd, IoError> open_truncated(std::string_view path, mode_t mode) {
    if (has_nul(path)) return std::unexpected(nul_in_path_error());
    UniqueFd fd(::open(std::string(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(IoError::at(path, errno));
    return fd;
}

std::expected<void, IoError> remove_file(std::string_view path) {
    if (has_nul(path)) return std::unexpected(nul_in_path_error());
    auto at = open_parent(path);
    if (!at) return std::unexpected(std::move(at.error().on(path)));
    return named(remove_at(at->dir.get(), at->name), path);
}

std::expected<UniqueFd, IoError> lock_exclusive(std::string_view path) {
    if (has_nul(path)) return std::unexpected(nul_in_path_error());
    auto at = open_parent(path);
    if (!at) return std::unexpected(std::move(at.error().on(path)));
    return named(lock_at(at->dir.get(), at->name, path), path);
}

std::expected<void, IoError> for_each_name(std::string_view path, text::FunctionRef<void(std::string_view)> each) {
    if (has_nul(path)) return std::unexpected(nul_in_path_error());
    UniqueFd fd(open_reached(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK));
    if (!fd) return std::unexpected(IoError::at(path, errno));
    // The system's own records, 64 KiB at a time, on the stack as read_file's buffer: no allocation at all.
    alignas(struct dirent64) char block[65536];
    for (;;) {
        const ssize_t filled = ::getdents64(fd.get(), block, sizeof block);
        // A directory removed while open reads as ended, as readdir treats it.
        if (filled == 0 || (filled < 0 && errno == ENOENT)) return {};
        if (filled < 0) return std::unexpected(IoError::at(path, errno));
        for (std::size_t at = 0; at < static_cast<std::size_t>(filled);) {
            const auto* e = reinterpret_cast<const struct dirent64*>(block + at);
            at += e->d_reclen;
            // An entry without an inode was deleted; readdir passes over it too.
            if (e->d_ino == 0) continue;
            const std::string_view name(e->d_name, name_length(*e));
            if (name == "." || name == "..") continue;
            each(name);
        }
    }
}

std::expected<std::vector<std::string>, IoError> list_dir(std::string_view path) {
    std::vector<std::string> names;
    auto read = for_each_name(path, [&](std::string_view name) { names.emplace_back(name); });
    if (!read) return std::unexpected(std::move(read.error()));
    return names;
}

std::expected<std::vector<std::string>, IoError> list_dirs_holding(std::string_view path, std::string_view marker) {
    if (has_nul(path) || has_nul(marker)) return std::unexpected(nul_in_path_error());
    const int fd = open_reached(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return std::unexpected(IoError::at(path, errno));
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(IoError::at(path, err));
    }
    std::vector<std::string> names;
    std::string probe;
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (e == nullptr) {
            const int err = errno;
            ::closedir(dir);
            if (err != 0) return std::unexpected(IoError::at(path, err));
            return names;
        }
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        struct stat st;
        if (e->d_type != DT_DIR) {
            // A link or an entry of unknown type may still be a directory; anything else is not.
            if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
            if (::fstatat(fd, e->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
        }
        probe.assign(name);
        probe += '/';
        probe += marker;
        if (::fstatat(fd, probe.c_str(), &st, 0) == 0) names.emplace_back(name);
    }
}

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    return t != nullptr ? std::string(t) : std::string("/tmp");
}

}  // namespace kiv::os
