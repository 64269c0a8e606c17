/*
 * Defines fsync, syncfs, sync and the directory-changing *at calls for the whole test program.
 * Each passes through to the next definition, normally the C library's, and while a SyncProbe
 * lives it records the device and inode of the file or directory involved into one shared vector.
 * Flushes are recorded before the real call, whatever its result; changes are recorded only after
 * a call that succeeded. The query methods read a copy from calls() and match entries against the
 * device and inode that lstat gives for a path.
 */
#include "tests/core/sync_probe.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace kiv::test {
namespace {

std::mutex probe_mutex;
std::vector<SyncCall>* seen = nullptr;  // while a probe is alive

void note(int fd, SyncCall::Kind kind) {
    const std::lock_guard<std::mutex> hold(probe_mutex);
    if (seen == nullptr) return;
    struct stat st;
    // AT_FDCWD names no descriptor, so the current directory is stat'ed in its place; a descriptor
    // that cannot be stat'ed is left out of the record.
    if (fd == AT_FDCWD ? ::stat(".", &st) != 0 : ::fstat(fd, &st) != 0) return;
    seen->push_back({kind, st.st_dev, st.st_ino});
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool same(const SyncCall& c, const struct stat& st) { return c.dev == st.st_dev && c.ino == st.st_ino; }

}  // namespace

SyncProbe::SyncProbe() {
    const std::lock_guard<std::mutex> hold(probe_mutex);
    seen = new std::vector<SyncCall>();
}

SyncProbe::~SyncProbe() {
    const std::lock_guard<std::mutex> hold(probe_mutex);
    delete seen;
    seen = nullptr;
}

std::vector<SyncCall> SyncProbe::calls() const {
    const std::lock_guard<std::mutex> hold(probe_mutex);
    return *seen;
}

bool SyncProbe::flushed(const char* path, SyncCall::Kind kind) const {
    struct stat st;
    if (::lstat(path, &st) != 0) return false;
    for (const SyncCall& c : calls())
        if (c.kind == kind && same(c, st)) return true;
    return false;
}

bool SyncProbe::flushed_after_changes(const char* path) const {
    struct stat st;
    if (::lstat(path, &st) != 0) return false;
    bool flushed = false;
    for (const SyncCall& c : calls()) {
        if (!same(c, st)) continue;
        // Each Change clears the result and each later Fsync sets it, so only the last of them
        // counts: fsync, rename, fsync gives true; fsync, rename gives false; no entry for the
        // path gives false.
        if (c.kind == SyncCall::Change) flushed = false;
        if (c.kind == SyncCall::Fsync) flushed = true;
    }
    return flushed;
}

bool SyncProbe::file_system_flushed(const char* path) const {
    struct stat st;
    if (::lstat(path, &st) != 0) return false;
    for (const SyncCall& c : calls())
        if (c.kind == SyncCall::Syncfs && c.dev == st.st_dev) return true;
    return false;
}

bool SyncProbe::everything_flushed() const {
    for (const SyncCall& c : calls())
        if (c.kind == SyncCall::Sync) return true;
    return false;
}

}  // namespace kiv::test

using kiv::test::note;
using kiv::test::real;
using kiv::test::SyncCall;

extern "C" int fsync(int fd) {
    static const auto through = real<int (*)(int)>("fsync");
    note(fd, SyncCall::Fsync);
    return through(fd);
}

extern "C" int syncfs(int fd) {
    static const auto through = real<int (*)(int)>("syncfs");
    note(fd, SyncCall::Syncfs);
    return through(fd);
}

extern "C" void sync() {
    static const auto through = real<void (*)()>("sync");
    note(AT_FDCWD, SyncCall::Sync);
    through();
}

extern "C" int unlinkat(int dir, const char* name, int flags) {
    static const auto through = real<int (*)(int, const char*, int)>("unlinkat");
    const int r = through(dir, name, flags);
    if (r == 0) note(dir, SyncCall::Change);
    return r;
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static const auto through = real<int (*)(int, const char*, int, const char*)>("renameat");
    const int r = through(from_dir, from, to_dir, to);
    // Only the destination directory is recorded, not the source; the same holds for linkat below.
    if (r == 0) note(to_dir, SyncCall::Change);
    return r;
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    static const auto through = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    const int r = through(from_dir, from, to_dir, to, flags);
    if (r == 0) note(to_dir, SyncCall::Change);
    return r;
}

extern "C" int mkdirat(int dir, const char* name, mode_t mode) {
    static const auto through = real<int (*)(int, const char*, mode_t)>("mkdirat");
    const int r = through(dir, name, mode);
    if (r == 0) note(dir, SyncCall::Change);
    return r;
}
