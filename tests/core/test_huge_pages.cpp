// Memory for buffers that grow with the input: large blocks are 2 MiB-aligned regions marked for huge
// pages (where this machine's setting allows them), kept within a bound for reuse when freed; small ones stay
// with malloc, and containers keep their content as they grow from one kind into the other.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/os/huge_pages.hpp"

namespace kiv::os {
namespace {

constexpr std::size_t kT = kHugeThreshold;

std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The flags /proc/self/smaps lists for the mapping that holds `p` ("" when none does).
std::string vm_flags(const void* p) {
    std::ifstream in("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= addr(p) && addr(p) < to;
            continue;
        }
        if (inside && line.starts_with("VmFlags:")) return line.substr(8) + " ";
    }
    return "";
}

// Whether the page at `p` is mapped at all.
bool mapped(const void* p) {
    unsigned char vec = 0;
    void* page = reinterpret_cast<void*>(addr(p) & ~std::uintptr_t{4095});
    return ::mincore(page, 1, &vec) == 0 || errno != ENOMEM;
}

void fill(void* p, std::size_t n) {
    auto* b = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < n; i += 4093) b[i] = static_cast<unsigned char>(i * 7 + 1);
}

bool holds(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; i += 4093)
        if (b[i] != static_cast<unsigned char>(i * 7 + 1)) return false;
    return true;
}

// A block of this size is a huge-page region: aligned and marked for huge pages.
void expect_region(void* p, std::size_t bytes) {
    EXPECT_EQ(addr(p) % kHugePageSize, 0u) << bytes;
    EXPECT_NE(vm_flags(p).find(" hg "), std::string::npos) << bytes << ": " << vm_flags(p);
}

TEST(HugePages, SettingTexts) {
    struct Case {
        const char* text;
        bool allowed;
    };
    const Case cases[] = {
        {"always [madvise] never\n", true},
        {"[always] madvise never\n", true},
        {"always madvise [never]\n", false},
        {"", false},
        {"madvise\n", false},
        {"always [madvise never\n", false},
        {"[] madvise\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(huge_pages_allowed(c.text), c.allowed) << c.text;
}

TEST(HugePages, AllocateByThreshold) {
    const std::size_t sizes[] = {1, 4096, kT - 1, kT, kT + 1, 3 * kHugePageSize + 5};
    for (std::size_t n : sizes) {
        EXPECT_EQ(is_huge_request(n), n >= kT && huge_pages_available()) << n;
        void* p = huge_allocate(n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(addr(p) % alignof(std::max_align_t), 0u) << n;
        fill(p, n);
        EXPECT_TRUE(holds(p, n)) << n;
        if (is_huge_request(n)) expect_region(p, n);
        huge_free(p, n);
    }
    huge_free(nullptr, kT);
}

// Whether the page at `p` is in memory.
bool resident(const void* p) {
    unsigned char vec = 0;
    void* page = reinterpret_cast<void*>(addr(p) & ~std::uintptr_t{4095});
    return ::mincore(page, 1, &vec) == 0 && (vec & 1) != 0;
}

// Freed regions serve later requests: one of the same size or smaller from where it is, one larger by
// moving the pages of the kept regions into it; a region beyond the limit goes back to the kernel.
TEST(HugePages, FreedRegionsServeLaterRequests) {
    if (!huge_pages_available()) GTEST_SKIP() << "huge pages are off on this machine";
    huge_release(huge_keep_limit());  // what other tests left
    void* a = huge_allocate(2 * kT);
    void* b = huge_allocate(kT + kHugePageSize);
    fill(a, 2 * kT);
    fill(b, kT + kHugePageSize);
    huge_free(a, 2 * kT);
    huge_free(b, kT + kHugePageSize);
    EXPECT_TRUE(mapped(a) && mapped(b));

    void* same = huge_allocate(kT + kHugePageSize - 8);  // b's number of huge pages
    EXPECT_EQ(same, b);
    void* part = huge_allocate(kT);  // the front of a; its back stays kept
    EXPECT_EQ(part, a);
    huge_free(same, kT + kHugePageSize - 8);
    huge_free(part, kT);

    // Kept: a (whole again, in two regions) and b, 10 MiB in all: a request of 12 MiB takes all their pages,
    // already in memory, and a fresh tail.
    const std::size_t kept = 2 * kT + kT + kHugePageSize;
    const std::size_t large = kept + kHugePageSize;
    void* c = huge_allocate(large);
    expect_region(c, large);
    EXPECT_FALSE(mapped(a) || mapped(b));
    const auto* at = static_cast<const char*>(c);
    for (std::size_t off = 0; off < kept; off += kHugePageSize) EXPECT_TRUE(resident(at + off)) << off;
    EXPECT_FALSE(resident(at + kept));
    fill(c, large);
    EXPECT_TRUE(holds(c, large));
    huge_free(c, large);

    const std::size_t beyond = huge_keep_limit() + kHugePageSize;
    void* d = huge_allocate(beyond);
    huge_free(d, beyond);
    EXPECT_FALSE(mapped(d));

    // Given back for a large block from elsewhere, the most recently freed first; a small one leaves them.
    void* e = huge_allocate(kT);
    void* f = huge_allocate(kT);
    fill(e, kT);
    fill(f, kT);
    huge_free(e, kT);
    huge_free(f, kT);
    huge_release(kT - 1);
    EXPECT_TRUE(mapped(e) && mapped(f));
    huge_release(kT);
    EXPECT_TRUE(mapped(e));
    EXPECT_FALSE(mapped(f));
    huge_release(huge_keep_limit());
    EXPECT_FALSE(mapped(e));
}

TEST(HugePages, ContainersGrowAcrossTheThreshold) {
    HugeVector<std::uint32_t> v;
    for (std::uint32_t i = 0; i < 3 * kT / sizeof(std::uint32_t); ++i) v.push_back(i * 2654435761u);
    bool same = true;
    for (std::uint32_t i = 0; i < v.size(); ++i) same = same && v[i] == i * 2654435761u;
    EXPECT_TRUE(same);
    if (huge_pages_available()) {
        EXPECT_EQ(addr(v.data()) % kHugePageSize, 0u);
    }

    HugeString text;
    std::string expected;
    for (std::size_t i = 0; text.size() < 2 * kT; ++i) {
        const std::string piece = std::to_string(i) + ",";
        text += piece;
        expected += piece;
    }
    EXPECT_TRUE(std::string_view(text) == expected);
    if (huge_pages_available()) {
        EXPECT_EQ(addr(text.data()) % kHugePageSize, 0u);
    }
}

}  // namespace
}  // namespace kiv::os
