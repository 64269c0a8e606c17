// Makes mremap and munmap fail as they do at the kernel's limit on the number of mappings (ENOMEM, where a
// call must split a mapping), which no test can reach for real. The test program defines both (the real ones
// are called through), so the failure paths of the code under test run without a hook in it.
#pragma once

#include <functional>
#include <vector>

namespace kiv::test {

// While alive: mremap calls succeed until the `failing`-th one from now (1 for the next), which first calls
// `at_failure` with the old addresses of the calls that moved pages before it (so a test can map something
// there, as another thread could), then fails with ENOMEM, as does every later one. With `munmap_fails`,
// every munmap fails with ENOMEM meanwhile. One at a time.
class MapFailures {
public:
    MapFailures(int failing, bool munmap_fails, std::function<void(const std::vector<void*>&)> at_failure = {});
    ~MapFailures();
    MapFailures(const MapFailures&) = delete;
    MapFailures& operator=(const MapFailures&) = delete;
};

}  // namespace kiv::test
