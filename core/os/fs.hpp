// The file-system operations every area uses: one place for how files are read, written and created, and for
// the exact operating-system error texts. Paths are byte texts passed with their length; a NUL inside one is
// refused here, never cut short.
//
// Paths of any length (PATH_MAX bytes and more, as the write beneath a root makes them) are taken by exists,
// is_directory, try_exists, open_dir_path, read_file, read_utf8_file, write_file_atomic, create_file_exclusive,
// remove_file, lock_exclusive, for_each_name, list_dir and list_dirs_holding: a long one is entered a run of
// whole components at a time, links followed as in a plain path. create_dir_all, open_truncated and
// canonicalize hand the path to the system whole, so they stop at PATH_MAX with ENAMETOOLONG (create_dir_all
// succeeds on such a path only when the directory exists already).
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/fd.hpp"
#include "core/os/io_error.hpp"
#include "core/text/function_ref.hpp"

namespace kiv::os {

// As many symbolic links as the kernel follows in one path: the bound of every walk that follows them itself.
inline constexpr int kMaxLinks = 40;

// "file name contained an unexpected NUL byte"
IoError nul_in_path_error();
bool has_nul(std::string_view path);
// The refusal of what must be a regular file and is not: "{path} is not a regular file".
IoError not_regular_file(std::string_view path);

// A path exists when a metadata query on it succeeds, symbolic links followed; any failure counts as absent.
bool exists(std::string_view path);
bool is_directory(std::string_view path);
// Like `exists`, but tells a failing query apart from absence: false only when the path or one of its
// directories is missing (ENOENT, ENOTDIR); any other failure (a denied search, a name too long) is an error.
std::expected<bool, IoError> try_exists(std::string_view path);

// The absolute path with every symbolic link, "." and ".." resolved (realpath); the path must exist.
std::expected<std::string, IoError> canonicalize(std::string_view path);
// The current working directory.
std::expected<std::string, IoError> current_dir();

// The directory part of a path ("" when there is none, "/" for "/x"); trailing slashes of it are dropped.
std::string_view parent_of(std::string_view path);
// `base` joined with `rest`; an absolute `rest` replaces `base`, an empty `base` gives `rest`.
std::string join(std::string_view base, std::string_view rest);
// The last component of a path, ignoring trailing slashes ("" for "/" or "").
std::string_view file_name(std::string_view path);
// The path without trailing "/" and "/." pieces, which name the same directory ("/" stays).
std::string_view without_trailing_current(std::string_view path);
// The last component once trailing "/" and "/." pieces are dropped; absent when there is no name there:
// for "", "/", ".", ".." or a path ending in "..".
std::optional<std::string_view> last_component(std::string_view path);
// The part of `path` below the directory `dir`, compared as texts ("" when they name the same place), or
// nothing when `path` does not begin with `dir` and a slash.
std::optional<std::string_view> path_below(std::string_view path, std::string_view dir);

// The directory `dir` ("" for the current one) as an O_PATH descriptor for the *at calls; links in its
// path are followed.
std::expected<UniqueFd, IoError> open_dir_path(std::string_view dir);

// Creates `path` and its missing ancestors; an existing directory is fine. Each directory made is flushed
// in its parent.
std::expected<void, IoError> create_dir_all(std::string_view path);

// The whole content of a file as bytes. Symbolic links are followed, but what they lead to must be a regular
// file: anything else fails with "{path} is not a regular file". It is opened without blocking, so a FIFO or
// a device is refused at once instead of hanging the call or being read without end.
std::expected<std::string, IoError> read_file(std::string_view path);
// The whole content of a file, which must be valid UTF-8 ("stream did not contain valid UTF-8").
std::expected<std::string, IoError> read_utf8_file(std::string_view path);
// The rest of read_file once `fd` (opened with O_NONBLOCK) is open: the regular-file check and the read;
// `path` names the file in errors.
std::expected<std::string, IoError> read_opened(const UniqueFd& fd, std::string_view path);
// `data` when it is valid UTF-8, else the error of read_utf8_file about `path`.
std::expected<std::string, IoError> checked_utf8(std::expected<std::string, IoError> data, std::string_view path);

// Writes `data` to a temporary file in the target's directory and renames it over the target, so a crash
// leaves the old content or the new, never a torn file, and flushes the directory after the rename. A
// symbolic link at the target is followed, so the file it names is replaced and the link kept; so is a chain
// of them (a relative target taken from its link's directory, at any length of path); an existing file's
// permission bits are kept. The directory must exist. What the system's own open refuses is refused, every
// link left as it was: more than 40 links on the way ("Too many levels of symbolic links"), and a path or
// link target ending in "/" ("Not a directory", or "Is a directory" where a directory or nothing is there).
// Writes confined to a tree use RootDir (beneath.hpp) instead.
std::expected<void, IoError> write_file_atomic(std::string_view path, std::string_view data);

// Creates `path` holding `data`, failing with EEXIST when something is already there. The content is written
// to a temporary name beside it and linked into place, so a reader never sees the file empty or half written
// (on a file system without hard links it falls back to an exclusive create followed by the write); the
// directory is flushed afterwards.
std::expected<void, IoError> create_file_exclusive(std::string_view path, std::string_view data, mode_t mode);

// Opens `path` for writing, creating it with `mode` (before the process mask) or truncating it.
std::expected<UniqueFd, IoError> open_truncated(std::string_view path, mode_t mode);

// Removes the file `path` (a link is removed itself) and flushes its directory.
std::expected<void, IoError> remove_file(std::string_view path);

// Opens the lock file `path` for writing (for reading where the caller may only read it), creating it when
// missing, and takes an exclusive advisory lock on it (flock), waiting for it, as lock_at (dir_write.hpp)
// says: regular files only, no link followed, no blocking on a FIFO. The lock lasts while the returned
// descriptor is open and goes away with its process.
// Every opening gets its own lock, so threads of one process exclude each other as well.
std::expected<UniqueFd, IoError> lock_exclusive(std::string_view path);

// Calls `each` with every name in a directory, without "." and "..", in the order the system gives them.
// The entries are read in large blocks with nothing allocated per name, for listings of big directories; a
// name is valid only during its call.
std::expected<void, IoError> for_each_name(std::string_view path, text::FunctionRef<void(std::string_view)> each);

// Names in a directory, without "." and "..", in the order the system gives them.
std::expected<std::vector<std::string>, IoError> list_dir(std::string_view path);

// Names of the subdirectories of `path` (symbolic links followed) in which an entry named `marker` exists
// (a metadata query on it succeeds), in the order the system gives them. Every look-up is made relative to
// the opened directory, and the listing's own entry types spare a query where they already tell.
std::expected<std::vector<std::string>, IoError> list_dirs_holding(std::string_view path, std::string_view marker);

// The system temporary directory: TMPDIR when set, else "/tmp".
std::string temp_dir();

}  // namespace kiv::os
