// Manifests in files and YAML texts. Writing goes through a temporary file beside the target that is renamed
// over it, so a crash or a full disk leaves either the old manifest or the new one, never a torn file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/model/manifest_yaml_read.hpp"
#include "core/text/os_error.hpp"
#include "core/text/unicode.hpp"

namespace kiv::model {

namespace {

using text::IoError;

constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

std::string_view parent_of(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return {};
    std::string_view parent = path.substr(0, slash);
    // "/x" has the root as its parent; "a//b" has "a".
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return parent.empty() ? std::string_view("/") : parent;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` and its missing ancestors; existing directories are fine.
std::expected<void, IoError> create_dir_all(std::string_view path) {
    if (path.empty()) return {};
    std::string p(path);
    if (::mkdir(p.c_str(), 0777) == 0) return {};
    int err = errno;
    if (err != ENOENT) {
        if (is_dir(p)) return {};
        return std::unexpected(IoError::from_errno(err));
    }
    std::string_view parent = parent_of(path);
    if (parent == path) return std::unexpected(IoError::from_errno(err));
    if (auto r = create_dir_all(parent); !r) return r;
    if (::mkdir(p.c_str(), 0777) == 0) return {};
    err = errno;
    if (is_dir(p)) return {};
    return std::unexpected(IoError::from_errno(err));
}

// Follows a chain of symbolic links at the end of the path, so the rename replaces the file the link
// names and keeps the link.
std::string final_target(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return path;
        link.resize(static_cast<std::size_t>(n));
        if (!link.empty() && link[0] == '/') {
            path = std::move(link);
        } else {
            std::size_t slash = path.find_last_of('/');
            path = slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
        }
    }
    return path;
}

std::atomic<unsigned> temp_counter{0};

std::expected<void, IoError> write_replacing(const std::string& target, std::string_view data) {
    struct stat existing;
    bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));

    std::size_t slash = target.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Only a prefix of the name, so that a target whose name is near the length limit still gets a
        // temporary name the file system accepts.
        temp = dir + "." + base.substr(0, 64) + ".tmp" + std::to_string(::getpid()) + "-" +
               std::to_string(temp_counter.fetch_add(1));
        // 0666 so that a new file gets the same permissions as one created in place.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
    }
    if (fd < 0) return std::unexpected(IoError::from_errno(EEXIST));

    auto fail = [&](int err) -> std::expected<void, IoError> {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(IoError::from_errno(err));
    };
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(IoError::from_errno(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(IoError::from_errno(err));
    }
    return {};
}

std::expected<std::string, IoError> read_whole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    std::string out;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(IoError::from_errno(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!text::is_valid_utf8(out)) return std::unexpected(IoError::other("stream did not contain valid UTF-8"));
    return out;
}

}  // namespace

std::expected<void, KivError> Manifest::to_file(std::string_view path) const {
    auto text = to_yaml();
    if (!text) return std::unexpected(std::move(text.error()));
    if (path.find('\0') != std::string_view::npos) return std::unexpected(KivError::io(IoError::other(std::string(kNulInPath))));
    if (auto r = create_dir_all(parent_of(path)); !r) return std::unexpected(KivError::io(std::move(r.error())));
    if (auto r = write_replacing(final_target(std::string(path)), *text); !r)
        return std::unexpected(KivError::manifest_write(text::decode_lossy(path), std::move(r.error())));
    return {};
}

std::expected<Manifest, KivError> Manifest::from_file(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected(KivError::io(IoError::other(std::string(kNulInPath))));
    auto text = read_whole(std::string(path));
    if (!text) return std::unexpected(KivError::io(std::move(text.error())));
    auto m = manifest_from_yaml_text(*text);
    if (!m) return std::unexpected(KivError::manifest_parse(text::decode_lossy(path), m.error().message()));
    return std::move(*m);
}

std::expected<Manifest, KivError> Manifest::from_yaml(std::string_view text) {
    auto m = manifest_from_yaml_text(text);
    if (!m) return std::unexpected(KivError::manifest_parse("<string>", m.error().message()));
    return std::move(*m);
}

}  // namespace kiv::model
