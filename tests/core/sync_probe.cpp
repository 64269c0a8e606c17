#include "tests/core/sync_probe.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace kiv::test {
namespace {

std::mutex probe_mutex;
bool probing = false;
std::vector<SyncCall>* seen = nullptr;

void note(int fd, SyncCall::Kind kind) {
    const std::lock_guard<std::mutex> hold(probe_mutex);
    if (!probing) return;
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    seen->push_back({kind, st.st_dev, st.st_ino, S_ISDIR(st.st_mode)});
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

SyncProbe::SyncProbe() {
    const std::lock_guard<std::mutex> hold(probe_mutex);
    seen = new std::vector<SyncCall>();
    probing = true;
}

SyncProbe::~SyncProbe() {
    const std::lock_guard<std::mutex> hold(probe_mutex);
    probing = false;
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
        if (c.kind == kind && c.dev == st.st_dev && c.ino == st.st_ino) return true;
    return false;
}

bool SyncProbe::file_system_flushed(const char* path) const {
    struct stat st;
    if (::lstat(path, &st) != 0) return false;
    for (const SyncCall& c : calls())
        if (c.kind == SyncCall::Syncfs && c.dev == st.st_dev) return true;
    return false;
}

}  // namespace kiv::test

extern "C" int fsync(int fd) {
    static const auto through = kiv::test::real<int (*)(int)>("fsync");
    kiv::test::note(fd, kiv::test::SyncCall::Fsync);
    return through(fd);
}

extern "C" int syncfs(int fd) {
    static const auto through = kiv::test::real<int (*)(int)>("syncfs");
    kiv::test::note(fd, kiv::test::SyncCall::Syncfs);
    return through(fd);
}
