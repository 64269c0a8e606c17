// Writes confined to a directory tree (a repository, the media store). A tree can hold symbolic links (a
// cloned repository can carry them), and a write must never follow one out of it. The root is opened as
// the caller names it, so it may itself be a link; below it every component is opened relative to its
// parent without following links, and each link met on the way is resolved here: followed while it stays
// beneath the root (a manifest linked to another file of the same repository still updates that file),
// refused when it leads out. The refusal names the path, the root and the link:
// "'<path>' leaves '<root>' through the symbolic link '<link>'"; a path of PATH_MAX bytes or more that begins
// with the link (or is the link) is not named twice: "... through the symbolic link named by its first N bytes".
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "core/os/fd.hpp"
#include "core/os/io_error.hpp"

namespace kiv::os {

class RootDir {
public:
    // Opens the directory `root` (links in its own path followed).
    static std::expected<RootDir, IoError> open(std::string_view root);
    // The same, first making `root` and its missing ancestors when it does not exist.
    static std::expected<RootDir, IoError> open_or_create(std::string_view root);

    const std::string& path() const { return path_; }

    // Each operation takes a path relative to the root. Files are written as dir_write.hpp says: through a
    // temporary file, flushed, the directory flushed after the rename or link. A failure names the path
    // (the root joined with `relative`).

    // Creates the directory `relative` and its missing ancestors; an existing one is fine. Each directory
    // made is flushed in its parent.
    std::expected<void, IoError> create_dir_all(std::string_view relative) const;
    // The directory `relative` (the root itself when empty) as an O_PATH descriptor, for the *at calls;
    // with `create`, made first as create_dir_all does.
    std::expected<UniqueFd, IoError> open_dir(std::string_view relative, bool create) const;
    // Replaces the file `relative`. A link under its name is followed (while it stays beneath), so the file
    // it names is replaced and the link kept.
    std::expected<void, IoError> write_file_atomic(std::string_view relative, std::string_view data) const;
    // Creates the file `relative` holding `data`; EEXIST when the name is taken (also by a link).
    std::expected<void, IoError> create_file_exclusive(std::string_view relative, std::string_view data,
                                                       mode_t mode) const;
    // Creates the empty file `relative` exclusively; EEXIST when the name is taken.
    std::expected<void, IoError> create_new_file(std::string_view relative, mode_t mode) const;
    // Removes the file `relative` (a link under its name is removed itself) and flushes its directory.
    std::expected<void, IoError> remove_file(std::string_view relative) const;
    // The whole content of the file `relative`, reached as the writes reach it (links followed while they
    // stay beneath, a way out refused), so that what a read-change-write reads is what it then replaces. As
    // read_file (fs.hpp): a regular file only, opened without blocking.
    std::expected<std::string, IoError> read_file(std::string_view relative) const;
    // Whether `relative` reaches a regular file beneath the root, links followed while they stay beneath.
    // Absence (ENOENT, ENOTDIR), a link leading out and any other kind of entry give false; any other failure
    // (a denied search, a loop of links) is an error.
    std::expected<bool, IoError> holds_regular_file(std::string_view relative) const;
    // Opens the lock file `relative` for writing (for reading where the caller may only read it), creating it
    // when missing, and takes an exclusive advisory lock on it (flock), waiting for it. The lock lasts while
    // the descriptor is open. Anything but a regular file is refused, without blocking on it: "{path} is not
    // a regular file".
    std::expected<UniqueFd, IoError> lock_exclusive(std::string_view relative) const;

private:
    enum class Target { Dir, NewDir, Entry, EntryFollowed };
    struct Resolved {
        UniqueFd dir;      // the directory holding the entry (or the directory itself, for Dir and NewDir)
        std::string name;  // the entry's name in it; empty for Dir and NewDir
    };
    class Walk;

    RootDir(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    // The walk to `relative`; a failure names the path.
    std::expected<Resolved, IoError> resolve(std::string_view relative, Target target) const;
    std::expected<Resolved, IoError> walk_to(std::string_view relative, Target target) const;
    // The path `relative` names, as failures show it.
    std::string shown(std::string_view relative) const;

    UniqueFd fd_;
    std::string path_;
};

}  // namespace kiv::os
