// Swaps a symbolic link in under a name at the very moment the code under test opens that name, as another
// process could between the code's look at the name and its open. The test program defines openat (the real
// one is called through), so the race is met every time, without a hook in the code under test.
#pragma once

#include <string>

namespace kiv::test {

// While alive: the first openat of an entry named `name` (any directory; O_PATH opens of a walk left alone)
// first replaces that entry with a symbolic link to `target`.
class SwapOnOpen {
public:
    SwapOnOpen(std::string name, std::string target);
    ~SwapOnOpen();
    SwapOnOpen(const SwapOnOpen&) = delete;
    SwapOnOpen& operator=(const SwapOnOpen&) = delete;

    // Whether the swap has happened.
    bool swapped() const;
};

}  // namespace kiv::test
