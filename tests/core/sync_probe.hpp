// Watches the flushes to disk that the code under test asks for, and the changes of names they must follow.
// The test program defines fsync, syncfs, sync and the *at calls that change a directory itself (the real ones are
// called through), so a test can see which directory was flushed, or which file system, and whether that came
// after the change it makes durable, without a hook in the code under test.
#pragma once

#include <sys/types.h>

#include <vector>

namespace kiv::test {

// A call seen while a SyncProbe was alive: what it was, and the device and inode of the file it flushed or
// of the directory whose names it changed.
struct SyncCall {
    enum Kind { Fsync, Syncfs, Sync, Change } kind;  // Sync: every file system, no file
    dev_t dev;
    ino_t ino;
};

// Records every fsync, syncfs, sync, unlinkat, renameat, linkat and mkdirat of this process from its creation to
// its destruction (one probe at a time).
class SyncProbe {
public:
    SyncProbe();
    ~SyncProbe();
    SyncProbe(const SyncProbe&) = delete;
    SyncProbe& operator=(const SyncProbe&) = delete;

    std::vector<SyncCall> calls() const;
    // Whether the directory or file `path` (links not followed) was flushed by a call of `kind`.
    bool flushed(const char* path, SyncCall::Kind kind) const;
    // Whether the directory `path` was flushed (fsync) after the last change of its names, if any.
    bool flushed_after_changes(const char* path) const;
    // Whether the file system that holds `path` was flushed through syncfs.
    bool file_system_flushed(const char* path) const;
    // Whether every file system was flushed (sync).
    bool everything_flushed() const;
};

}  // namespace kiv::test
