// Writing a file into an opened directory: the one write path under every file the system rewrites or
// creates, whether the directory was reached by a plain path (fs.hpp) or by a walk beneath a root
// (beneath.hpp). Each write goes to a temporary file in the directory, is flushed to disk, and is renamed or
// linked into place; then the directory itself is flushed, so that a crash after the call returns cannot
// lose the new name. Removals and lock files live here too. Failures here carry no path: the callers, who
// know the path, name it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "core/os/fd.hpp"
#include "core/os/io_error.hpp"

namespace kiv::os {

// A new file in the directory `dir`, named "." + the first 64 bytes of `hint` + ".tmp<pid>-<n>", created
// exclusively without following a symbolic link; `name` receives its name.
std::expected<UniqueFd, IoError> create_temp_at(int dir, std::string_view hint, mode_t mode, std::string& name);

// Writes everything and flushes it to disk; the descriptor stays open.
std::expected<void, IoError> write_synced(int fd, std::string_view data);

// Flushes the directory `dir` (any descriptor of it, O_PATH included) to disk, so that the names created,
// renamed, linked or removed in it survive a crash. A writer may hold write and search permission on a
// directory but not read permission, and then cannot open it to flush it: the whole file system is flushed
// instead, through `file` (syncfs on a descriptor of a file in it, not O_PATH) or, with -1, through the
// entry `name` of `dir` opened for the purpose, or every file system when neither can be had. A file system
// without a directory flush passes.
std::expected<void, IoError> sync_dir(int dir, int file, std::string_view name = {});

// Removes the entry `name` of `dir` (a link under the name is removed itself) and flushes the directory, so
// that a removal, once reported, is not undone by a crash.
std::expected<void, IoError> remove_at(int dir, std::string_view name);

// Opens the lock file `name` of `dir` for writing (an exclusive lock over NFS needs it), or for reading where
// the caller may only read it (a lock file another user made), creating it when missing (0666 less the
// process mask), and takes an exclusive advisory lock on it (flock), waiting for it. No link is followed
// and the open does not block, so a FIFO under the name is refused at once; anything but a regular file
// fails with "{shown} is not a regular file". A lock file that its holder removed before letting go is opened
// anew, so the lock always stands on the file the name holds.
std::expected<UniqueFd, IoError> lock_at(int dir, std::string_view name, std::string_view shown);

// Replaces `name` in `dir` with `data` through a temporary file and a rename. An existing regular file's
// permission bits are kept; a directory under the name fails with EISDIR. A symbolic link under the name is
// replaced itself, by a file with a new file's bits, whatever it leads to: callers that follow it resolve it
// first.
std::expected<void, IoError> replace_file_at(int dir, std::string_view name, std::string_view data);

// Creates `name` in `dir` holding `data`, failing with EEXIST when something (a link included) is already
// there. The content is written to a temporary name and linked into place, so a reader never sees the file
// empty or half written; on a file system without hard links it falls back to an exclusive create followed
// by the write.
std::expected<void, IoError> create_file_at(int dir, std::string_view name, std::string_view data, mode_t mode);

// Creates the empty file `name` in `dir` exclusively (no link followed), with `mode`.
std::expected<void, IoError> create_empty_at(int dir, std::string_view name, mode_t mode);

}  // namespace kiv::os
