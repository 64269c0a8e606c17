// Watches the flushes to disk that the code under test asks for. The test program defines fsync and syncfs
// itself (the real ones are called through), so a test can see which directory was flushed, or which file
// system, without a hook in the code under test.
#pragma once

#include <sys/types.h>

#include <vector>

namespace kiv::test {

// A flush seen while a SyncProbe was alive: the call, and the device and inode of the descriptor's file.
struct SyncCall {
    enum Kind { Fsync, Syncfs } kind;
    dev_t dev;
    ino_t ino;
    bool directory;
};

// Records every fsync and syncfs of this process from its creation to its destruction (one at a time).
class SyncProbe {
public:
    SyncProbe();
    ~SyncProbe();
    SyncProbe(const SyncProbe&) = delete;
    SyncProbe& operator=(const SyncProbe&) = delete;

    std::vector<SyncCall> calls() const;
    // Whether the directory or file `path` (links not followed) was flushed by a call of `kind`.
    bool flushed(const char* path, SyncCall::Kind kind) const;
    // Whether the file system that holds `path` was flushed through syncfs.
    bool file_system_flushed(const char* path) const;
};

}  // namespace kiv::test
