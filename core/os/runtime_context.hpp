// Whether the calling thread is inside an asynchronous runtime's context. Work that may block for long (the
// server start of the version-control backend) runs only there; plain callers never enter one.
#pragma once

namespace kiv::os {

inline thread_local int runtime_context_depth = 0;

inline bool in_runtime_context() { return runtime_context_depth > 0; }

// Marks the current thread as inside a runtime context for its lifetime.
class RuntimeContextGuard {
public:
    RuntimeContextGuard() { ++runtime_context_depth; }
    ~RuntimeContextGuard() { --runtime_context_depth; }
    RuntimeContextGuard(const RuntimeContextGuard&) = delete;
    RuntimeContextGuard& operator=(const RuntimeContextGuard&) = delete;
};

}  // namespace kiv::os
