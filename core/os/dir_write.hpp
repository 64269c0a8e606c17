// Writing a file into an opened directory: the one write path under every file the system rewrites or
// creates, whether the directory was reached by a plain path (fs.hpp) or by a walk beneath a root
// (beneath.hpp). Each write goes to a temporary file in the directory, is flushed to disk, and is renamed or
// linked into place; then the directory itself is flushed, so that a crash after the call returns cannot
// lose the new name.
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

// Writes everything, flushes it to disk and closes the descriptor, reporting close's own failure.
std::expected<void, IoError> write_synced(UniqueFd& fd, std::string_view data);

// Flushes the directory `dir` (any descriptor of it, O_PATH included) to disk, so that the names created,
// renamed or linked in it survive a crash. A directory this process may not read cannot be flushed and is
// passed over, as is a file system that has no such flush.
std::expected<void, IoError> sync_dir(int dir);

// Replaces `name` in `dir` with `data` through a temporary file and a rename. An existing file's permission
// bits are kept; a directory under the name fails with EISDIR. A symbolic link under the name is replaced
// itself: callers that follow it resolve it first.
std::expected<void, IoError> replace_file_at(int dir, std::string_view name, std::string_view data);

// Creates `name` in `dir` holding `data`, failing with EEXIST when something (a link included) is already
// there. The content is written to a temporary name and linked into place, so a reader never sees the file
// empty or half written; on a file system without hard links it falls back to an exclusive create followed
// by the write.
std::expected<void, IoError> create_file_at(int dir, std::string_view name, std::string_view data, mode_t mode);

// Creates the empty file `name` in `dir` exclusively (no link followed), with `mode`.
std::expected<void, IoError> create_empty_at(int dir, std::string_view name, mode_t mode);

}  // namespace kiv::os
