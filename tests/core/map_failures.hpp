// Makes mremap and munmap fail as they do at the kernel's limit on the number of mappings (ENOMEM, where a
// call must split a mapping), or as a move onto a fixed address does when an allocation of the kernel's own
// fails after it has unmapped the destination, which no test can reach for real. The test program defines both
// (the real ones are called through), so the failure paths of the code under test run without a hook in it.
#pragma once

#include <climits>
#include <functional>
#include <vector>

namespace kiv::test {

// The page moves made while a MapFailures is alive, up to the failing one.
struct PageMoves {
    std::vector<void*> from;  // the old addresses of the moves that succeeded
    std::vector<void*> to;    // and their new ones
    void* failing_to = nullptr;  // the new address of the failing move (null for one without MREMAP_FIXED)
};

// While alive: mremap calls succeed until the `failing_mremap`-th one from now (1 for the next). That one first
// unmaps its destination where `empties_destination` is set, then calls `at_failure` (so a test can map
// something where a moved page was, or in the emptied destination, as another thread could), then fails with
// ENOMEM, as does every later one. With `munmap_fails`, every munmap fails with ENOMEM meanwhile. One at a time.
class MapFailures {
public:
    struct Plan {
        int failing_mremap = INT_MAX;
        bool munmap_fails = false;
        bool empties_destination = false;
        std::function<void(const PageMoves&)> at_failure = {};
    };
    explicit MapFailures(Plan plan);
    ~MapFailures();
    MapFailures(const MapFailures&) = delete;
    MapFailures& operator=(const MapFailures&) = delete;
};

}  // namespace kiv::test
