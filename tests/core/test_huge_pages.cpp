// Memory for buffers that grow with the input: large blocks are 2 MiB-aligned regions marked for huge
// pages (where this machine's setting allows them), keep their content as they are resized, and go back
// to the kernel when freed; small ones stay with malloc.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
    b[n - 1] = 0x5a;
}

// Whether the first `n` bytes still hold what `fill` wrote over `whole` bytes.
bool holds(const void* p, std::size_t n, std::size_t whole) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; i += 4093)
        if (i != whole - 1 && b[i] != static_cast<unsigned char>(i * 7 + 1)) return false;
    return n < whole || b[whole - 1] == 0x5a;
}

// A block of this size is a huge-page region: aligned, marked, and gone once freed.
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
        EXPECT_TRUE(holds(p, n, n)) << n;
        if (is_huge_request(n)) expect_region(p, n);
        huge_free(p, n);
        if (is_huge_request(n)) {
            EXPECT_FALSE(mapped(p)) << n;
        }
    }
    huge_free(nullptr, kT);
}

TEST(HugePages, ResizeKeepsContent) {
    struct Case {
        std::size_t from, to;
    };
    const Case cases[] = {
        {1000, 3000},              // malloc to malloc
        {1000, kT + 10},           // up across the threshold
        {kT + 10, 1000},           // down across it
        {kT, 3 * kT},              // a region grows
        {3 * kT, kT + 1},          // a region shrinks
        {kT + 1, kT + 2},          // within the same huge pages
        {0, kT},                   // from nothing
    };
    for (const Case& c : cases) {
        void* p = c.from == 0 ? nullptr : huge_allocate(c.from);
        if (p != nullptr) fill(p, c.from);
        void* q = huge_reallocate(p, c.from, c.to);
        ASSERT_NE(q, nullptr);
        if (c.from != 0) {
            EXPECT_TRUE(holds(q, std::min(c.from, c.to), c.from)) << c.from << " -> " << c.to;
        }
        static_cast<unsigned char*>(q)[c.to - 1] = 1;  // the new end is there to write
        if (is_huge_request(c.to)) expect_region(q, c.to);
        if (is_huge_request(c.from) && is_huge_request(c.to) && c.to < c.from) {
            EXPECT_FALSE(mapped(static_cast<char*>(q) + 2 * kT)) << "the cut-off end goes back";
        }
        huge_free(q, c.to);
    }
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

    HugeArray<std::uint64_t> a;
    std::uint64_t sum = 0;
    for (std::size_t n = 256; n <= 2 * kT / sizeof(std::uint64_t); n *= 2) {
        const std::size_t had = a.size();
        a.resize(n);
        for (std::size_t i = had; i < n; ++i) a.get()[i] = i;
    }
    for (std::size_t i = 0; i < a.size(); ++i) sum += a.get()[i] == i ? 0 : 1;
    EXPECT_EQ(sum, 0u);
}

}  // namespace
}  // namespace kiv::os
