#include "core/os/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include "core/os/dir_write.hpp"
#include "core/os/fs.hpp"
#include "core/text/path_segments.hpp"
#include "core/text/unicode.hpp"

namespace kiv::os {

namespace {

// Times one component is looked at again because it changed under the walk: a directory made and removed
// again at once by someone else, a link replaced between two looks. Bounds a race with a concurrent remover;
// the depth of a path is bounded only by the file system.
constexpr int kMaxRetriesPerComponent = 16;

std::unexpected<IoError> errno_error(int code) { return std::unexpected(IoError::from_errno(code)); }

std::string quoted(std::string_view path) {
    std::string out = "'";
    out += text::decode_lossy(path);
    out += '\'';
    return out;
}

// Puts the components of `path` on the stack `pending` so that its first component is taken first; empty
// and "." components name nothing and are dropped.
void push_components(std::vector<std::string>& pending, std::string_view path) {
    const std::vector<std::string_view> pieces = text::named_segments(path);
    pending.insert(pending.end(), pieces.rbegin(), pieces.rend());
}

}  // namespace

// One resolution: the directories entered from the root to the current one (each opened without following
// a link, so ".." is simply the one before), and the components still to go.
class RootDir::Walk {
public:
    Walk(const RootDir& root, std::string_view relative) : root_(root), relative_(relative) {
        push_components(pending_, relative);
    }

    bool done() const { return pending_.empty(); }
    std::string next() {
        std::string name = std::move(pending_.back());
        pending_.pop_back();
        return name;
    }
    void again(std::string name) { pending_.push_back(std::move(name)); }
    int current() const { return dirs_.empty() ? root_.fd_.get() : dirs_.back().get(); }

    void enter(UniqueFd dir, std::string name) {
        dirs_.push_back(std::move(dir));
        names_.push_back(std::move(name));
        retries_ = 0;
    }
    // True while the component about to be looked at again has retries left.
    bool may_retry() { return ++retries_ <= kMaxRetriesPerComponent; }
    std::expected<void, IoError> up() {
        if (dirs_.empty()) return std::unexpected(leaves());
        dirs_.pop_back();
        names_.pop_back();
        return {};
    }

    bool is_link(const std::string& name) const {
        struct stat st;
        return ::fstatat(current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }

    // The link `name` of the current directory: its target takes its place in the walk. A relative target
    // goes on from the link's directory; an absolute one must name a place below the root.
    std::expected<void, IoError> follow(const std::string& name) {
        if (++links_ > kMaxLinks) return errno_error(ELOOP);
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(current(), name.c_str(), target.data(), target.size());
        if (n < 0) return errno_error(errno);
        if (static_cast<std::size_t>(n) == target.size()) return errno_error(ENAMETOOLONG);
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) return errno_error(ENOENT);
        link_ = inside(name);
        if (target.front() != '/') {
            push_components(pending_, target);
            return {};
        }
        std::optional<std::string_view> rest;
        if (auto canonical = canonicalize(root_.path_)) rest = path_below(target, *canonical);
        if (!rest && root_.path_.starts_with('/')) rest = path_below(target, root_.path_);
        if (!rest) return std::unexpected(leaves());
        dirs_.clear();
        names_.clear();
        push_components(pending_, *rest);
        return {};
    }

    // The current directory, for the caller to keep.
    std::expected<UniqueFd, IoError> take_current() {
        if (!dirs_.empty()) return std::move(dirs_.back());
        UniqueFd copy(::fcntl(root_.fd_.get(), F_DUPFD_CLOEXEC, 0));
        if (!copy) return errno_error(errno);
        return copy;
    }

private:
    // The root-relative path of `name` in the current directory.
    std::string inside(const std::string& name) const {
        std::string out;
        for (const std::string& dir : names_) out.append(dir).push_back('/');
        return out + name;
    }
    IoError leaves() const {
        const std::string path = join(root_.path_, relative_);
        std::string text = quoted(path) + " leaves " + quoted(root_.path_);
        if (link_.empty()) return IoError::other(std::move(text));
        const std::string link = join(root_.path_, link_);
        // A path of PATH_MAX bytes or more is named once: a link that begins it is named by its length there.
        if (path.size() >= PATH_MAX && path_below(path, link))
            return IoError::other(text + " through the symbolic link named by its first " +
                                  std::to_string(link.size()) + " bytes");
        return IoError::other(text + " through the symbolic link " + quoted(link));
    }

    const RootDir& root_;
    std::string_view relative_;
    std::vector<std::string> pending_;
    std::vector<UniqueFd> dirs_;
    std::vector<std::string> names_;
    std::string link_;  // the last link followed, relative to the root
    int links_ = 0;
    int retries_ = 0;  // for the component at hand
};

std::expected<RootDir, IoError> RootDir::open(std::string_view root) {
    auto fd = open_dir_path(root);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return RootDir(std::move(*fd), std::string(root));
}

std::expected<RootDir, IoError> RootDir::open_or_create(std::string_view root) {
    auto opened = open(root);
    if (opened || opened.error().os_code != ENOENT) return opened;
    if (auto made = os::create_dir_all(root); !made) return std::unexpected(std::move(made.error()));
    return open(root);
}

std::expected<RootDir::Resolved, IoError> RootDir::resolve(std::string_view relative, Target target) const {
    return named(walk_to(relative, target), shown(relative));
}

std::expected<RootDir::Resolved, IoError> RootDir::walk_to(std::string_view relative, Target target) const {
    if (has_nul(relative)) return std::unexpected(nul_in_path_error());
    const bool entry = target == Target::Entry || target == Target::EntryFollowed;
    Walk walk(*this, relative);
    // Follows the link `name`; a link gone or replaced since it was seen is looked at again.
    auto follow = [&](std::string& name) -> std::expected<void, IoError> {
        auto f = walk.follow(name);
        if (f || (f.error().os_code != EINVAL && f.error().os_code != ENOENT) || !walk.may_retry()) return f;
        walk.again(std::move(name));
        return {};
    };
    while (!walk.done()) {
        std::string name = walk.next();
        if (name == "..") {
            if (auto up = walk.up(); !up) return std::unexpected(std::move(up.error()));
            continue;
        }
        if (entry && walk.done()) {
            if (target == Target::EntryFollowed && walk.is_link(name)) {
                if (auto f = follow(name); !f) return std::unexpected(std::move(f.error()));
                continue;
            }
            auto dir = walk.take_current();
            if (!dir) return std::unexpected(std::move(dir.error()));
            return Resolved{std::move(*dir), std::move(name)};
        }
        UniqueFd dir(::openat(walk.current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir) {
            walk.enter(std::move(dir), std::move(name));
            continue;
        }
        int err = errno;
        if (err == ENOENT && target == Target::NewDir && walk.may_retry()) {
            if (::mkdirat(walk.current(), name.c_str(), 0777) == 0) {
                if (auto synced = sync_dir(walk.current(), -1, name); !synced)
                    return std::unexpected(std::move(synced.error()));
            } else if (errno != EEXIST) {
                return errno_error(errno);
            }
            walk.again(std::move(name));
            continue;
        }
        if (err == ENOTDIR || err == ELOOP) {
            if (walk.is_link(name)) {
                if (auto f = follow(name); !f) return std::unexpected(std::move(f.error()));
                continue;
            }
            // Something other than a directory is in the way: what mkdir -p says of it, EEXIST where it
            // takes the directory's own name, ENOTDIR where it stands on the way there ("file/." included:
            // the "." after it names nothing, but asks for a directory).
            if (err == ENOTDIR && target == Target::NewDir && walk.done() && file_name(relative) != ".") err = EEXIST;
        }
        return errno_error(err);
    }
    if (entry) return errno_error(EISDIR);  // the path ends at a directory, not at an entry in one
    auto dir = walk.take_current();
    if (!dir) return std::unexpected(std::move(dir.error()));
    return Resolved{std::move(*dir), {}};
}

std::expected<void, IoError> RootDir::create_dir_all(std::string_view relative) const {
    auto r = resolve(relative, Target::NewDir);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

std::expected<UniqueFd, IoError> RootDir::open_dir(std::string_view relative, bool create) const {
    auto r = resolve(relative, create ? Target::NewDir : Target::Dir);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(r->dir);
}

std::expected<void, IoError> RootDir::write_file_atomic(std::string_view relative, std::string_view data) const {
    auto r = resolve(relative, Target::EntryFollowed);
    if (!r) return std::unexpected(std::move(r.error()));
    return named(replace_file_at(r->dir.get(), r->name, data), shown(relative));
}

std::expected<void, IoError> RootDir::create_file_exclusive(std::string_view relative, std::string_view data,
                                                            mode_t mode) const {
    auto r = resolve(relative, Target::Entry);
    if (!r) return std::unexpected(std::move(r.error()));
    return named(create_file_at(r->dir.get(), r->name, data, mode), shown(relative));
}

std::expected<void, IoError> RootDir::create_new_file(std::string_view relative, mode_t mode) const {
    auto r = resolve(relative, Target::Entry);
    if (!r) return std::unexpected(std::move(r.error()));
    return named(create_empty_at(r->dir.get(), r->name, mode), shown(relative));
}

std::expected<void, IoError> RootDir::remove_file(std::string_view relative) const {
    auto r = resolve(relative, Target::Entry);
    if (!r) return std::unexpected(std::move(r.error()));
    return named(remove_at(r->dir.get(), r->name), shown(relative));
}

std::expected<std::string, IoError> RootDir::read_file(std::string_view relative) const {
    auto r = resolve(relative, Target::EntryFollowed);
    if (!r) return std::unexpected(std::move(r.error()));
    // Without following: a link swapped in after the walk is refused rather than read through.
    UniqueFd fd(::openat(r->dir.get(), r->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::unexpected(IoError::at(shown(relative), errno));
    return read_opened(fd, shown(relative));
}

std::expected<bool, IoError> RootDir::holds_regular_file(std::string_view relative) const {
    if (has_nul(relative)) return std::unexpected(nul_in_path_error());
    auto r = resolve(relative, Target::EntryFollowed);
    if (!r) {
        // A refused way out carries no error number: for this question it reaches nothing beneath.
        if (!r.error().os_code || r.error().means_absent()) return false;
        return std::unexpected(std::move(r.error()));
    }
    struct stat st;
    if (::fstatat(r->dir.get(), r->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (IoError::is_absence(errno)) return false;
        return std::unexpected(IoError::at(shown(relative), errno));
    }
    return S_ISREG(st.st_mode);
}

std::expected<UniqueFd, IoError> RootDir::lock_exclusive(std::string_view relative) const {
    auto r = resolve(relative, Target::EntryFollowed);
    if (!r) return std::unexpected(std::move(r.error()));
    return named(lock_at(r->dir.get(), r->name, shown(relative)), shown(relative));
}

std::string RootDir::shown(std::string_view relative) const { return join(path_, relative); }

}  // namespace kiv::os
