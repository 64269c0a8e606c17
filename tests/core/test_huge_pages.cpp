// Memory for buffers that grow with the input: large blocks are 2 MiB-aligned regions marked for huge
// pages (where this machine's setting allows them), kept within a call for its later requests when freed and
// given back when it ends; small ones stay with malloc, and containers keep their content as they grow from
// one kind into the other.
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/mem/huge_pages.hpp"
#include "tests/core/map_failures.hpp"

namespace kiv::mem {
namespace {

constexpr std::size_t kT = kHugeThreshold;

std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// What follows `field` in /proc/self/smaps for the mapping that holds `p` ("" when none does).
std::string smaps_field(const void* p, std::string_view field) {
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
        if (inside && line.starts_with(field)) return line.substr(field.size());
    }
    return "";
}

// The permissions of the mapping that holds `p` ("r--p" and the like; "" when none does).
std::string protection(const void* p) {
    std::ifstream in("/proc/self/maps");
    std::string line;
    while (std::getline(in, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::string perms;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to >> perms && from <= addr(p) && addr(p) < to) return perms;
    }
    return "";
}

std::string vm_flags(const void* p) { return smaps_field(p, "VmFlags:") + " "; }

// A size of that mapping, in kB.
std::size_t smaps_kb(const void* p, std::string_view field) {
    const std::string kb = smaps_field(p, field);
    return kb.empty() ? 0 : std::stoull(kb);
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

// Freed memory is kept only where the overcommit mode is known to let it be: where the setting cannot be read
// (no /proc), the text is empty, and an unknown mode counts as the strict one.
TEST(HugePages, OvercommitTexts) {
    struct Case {
        const char* text;
        bool keeps;
    };
    const Case cases[] = {
        {"0\n", true}, {"1\n", true}, {"1", true}, {"2\n", false}, {"", false}, {"3\n", false}, {"10\n", false}, {"x\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(overcommit_allows_keeping(c.text), c.keeps) << c.text;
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

// A fresh region is exactly its whole huge pages: the huge page mapped to spare for the alignment is gone.
TEST(HugePages, FreshRegionsEndAtTheirSize) {
    if (!huge_pages_available()) GTEST_SKIP() << "huge pages are off on this machine";
    huge_release(huge_keep_limit());
    for (std::size_t n : {kT, kT + 1, 5 * kHugePageSize - 3}) {
        void* p = huge_allocate(n);
        EXPECT_TRUE(mapped(static_cast<char*>(p) + round_up_huge(n) - 1)) << n;
        EXPECT_FALSE(mapped(static_cast<char*>(p) + round_up_huge(n))) << n;
        huge_free(p, n);
        EXPECT_FALSE(mapped(p)) << n << ": freed outside a call, nothing is kept";
    }
}

// Freed regions serve later requests of the same call: one of the same size or smaller from where it is, one
// larger by moving the pages of the kept regions into it; a region beyond the limit goes back to the kernel.
TEST(HugePages, FreedRegionsServeLaterRequests) {
    if (!huge_pages_available()) GTEST_SKIP() << "huge pages are off on this machine";
    huge_release(huge_keep_limit());  // what other tests left
    const HugeCall call;
    void* a = huge_allocate(2 * kT);
    void* b = huge_allocate(kT + kHugePageSize);
    fill(a, 2 * kT);
    fill(b, kT + kHugePageSize);
    huge_free(a, 2 * kT);
    huge_free(b, kT + kHugePageSize);
    EXPECT_TRUE(mapped(a) && mapped(b));
    // Kept pages are the kernel's to take back without writing them anywhere.
    EXPECT_GT(smaps_kb(a, "LazyFree:"), 0u);
    EXPECT_EQ(huge_kept(), 3 * kT + kHugePageSize);

    void* same = huge_allocate(kT + kHugePageSize - 8);  // b's number of huge pages
    EXPECT_EQ(same, b);
    void* part = huge_allocate(kT);  // the front of a; its back stays kept
    EXPECT_EQ(part, a);
    huge_free(same, kT + kHugePageSize - 8);
    huge_free(part, kT);

    // Kept: a (whole again, in two regions) and b, 10 MiB in all: a request of 12 MiB takes all their pages,
    // already in memory, and a fresh tail, all of it writable and marked for huge pages.
    const std::size_t kept = 2 * kT + kT + kHugePageSize;
    const std::size_t large = kept + kHugePageSize;
    char* c = static_cast<char*>(huge_allocate(large));
    expect_region(c, large);
    expect_region(c + kept, large);
    EXPECT_FALSE(mapped(a) || mapped(b));
    for (std::size_t off = 0; off < kept; off += kHugePageSize) EXPECT_TRUE(resident(c + off)) << off;
    EXPECT_FALSE(resident(c + kept));
    fill(c, large);
    EXPECT_TRUE(holds(c, large));
    EXPECT_EQ(huge_kept(), 0u);
    huge_free(c, large);

    // A kept range can span several mappings (the kernel may not merge the pages moved from different
    // regions; here one page is marked apart): gathered again, its pages move a huge page at a time.
    ASSERT_EQ(::madvise(c + kHugePageSize, kHugePageSize, MADV_NOHUGEPAGE), 0);
    char* d = static_cast<char*>(huge_allocate(large + kHugePageSize));
    EXPECT_FALSE(mapped(c));
    for (std::size_t off = 0; off < large; off += kHugePageSize) EXPECT_TRUE(resident(d + off)) << off;
    EXPECT_FALSE(resident(d + large));
    huge_free(d, large + kHugePageSize);
    huge_release(huge_keep_limit());

    // The limit is the most kept at once: a region of exactly the limit is kept, a larger one is not.
    void* e = huge_allocate(huge_keep_limit());
    huge_free(e, huge_keep_limit());
    EXPECT_TRUE(mapped(e));
    huge_release(huge_keep_limit());
    const std::size_t beyond = huge_keep_limit() + kHugePageSize;
    void* f = huge_allocate(beyond);
    huge_free(f, beyond);
    EXPECT_FALSE(mapped(f));
}

// Given back for a large block from elsewhere: whole huge pages from the back of the most recently freed
// region first; a small block leaves them.
TEST(HugePages, ReleasesTakeWholePagesFromTheBack) {
    if (!huge_pages_available()) GTEST_SKIP() << "huge pages are off on this machine";
    huge_release(huge_keep_limit());
    const HugeCall call;
    char* e = static_cast<char*>(huge_allocate(kT));
    char* f = static_cast<char*>(huge_allocate(2 * kT));
    huge_free(e, kT);
    huge_free(f, 2 * kT);
    huge_release(kT - 1);
    EXPECT_TRUE(mapped(e) && mapped(f + 2 * kT - 1));
    huge_release(kT + 1);  // three huge pages: f's back, its front page left
    EXPECT_TRUE(mapped(f));
    EXPECT_FALSE(mapped(f + kHugePageSize) || mapped(f + 2 * kT - 1));
    EXPECT_TRUE(mapped(e));
    EXPECT_EQ(huge_kept(), kT + kHugePageSize);
    huge_release(kT);  // f's last page, then e's back
    EXPECT_FALSE(mapped(f));
    EXPECT_TRUE(mapped(e));
    EXPECT_FALSE(mapped(e + kHugePageSize));
    huge_release(huge_keep_limit());
    EXPECT_FALSE(mapped(e));
    EXPECT_EQ(huge_kept(), 0u);
}

// When the outermost call on the thread ends, kept memory goes back to the kernel, all but a small keep.
TEST(HugePages, KeptMemoryGoesBackWithTheCall) {
    if (!huge_pages_available()) GTEST_SKIP() << "huge pages are off on this machine";
    huge_release(huge_keep_limit());
    constexpr std::size_t n = 8 * kT;
    char* p[3];
    {
        const HugeCall call;
        {
            const HugeCall inner;
            for (char*& q : p) q = static_cast<char*>(huge_allocate(n));
            for (char* q : p) huge_free(q, n);
        }
        EXPECT_EQ(huge_kept(), 3 * n) << "an inner call's end keeps what the outer call may use";
    }
    EXPECT_LE(huge_kept(), kKeptAfterCall);
    std::size_t still_mapped = 0;
    for (char* q : p)
        for (std::size_t off = 0; off < n; off += kHugePageSize) still_mapped += mapped(q + off) ? kHugePageSize : 0;
    EXPECT_EQ(still_mapped, huge_kept());
    huge_release(huge_keep_limit());
}

// Kept, in this order: a region of three huge pages, then one of two, so that a request of four is a gather that
// begins at the back of the second; `a` and `b` receive them.
void keep_two_regions(char*& a, char*& b) {
    a = static_cast<char*>(huge_allocate(kT + kHugePageSize));
    b = static_cast<char*>(huge_allocate(kT));
    fill(a, kT + kHugePageSize);
    fill(b, kT);
    huge_free(a, kT + kHugePageSize);
    huge_free(b, kT);
}

// A gather whose page move fails half way touches only what it owns: the pages it moved go back to the kernel
// with its new region, what it had not moved stays kept and whole, and what another thread mapped meanwhile is
// left alone, then and later: where a moved page was, or in the destination of the failed move, which a move
// onto a fixed address may have emptied before failing (an allocation of the kernel's own, under memory
// pressure) and which is then no longer the gather's.
TEST(HugePages, AFailedGatherTouchesOnlyWhatItOwns) {
    if (!huge_pages_available()) GTEST_SKIP() << "huge pages are off on this machine";
    if (!keeping_is_safe()) GTEST_SKIP() << "nothing is kept here";
    // The gather moves b's last page to the new region's second huge page, then b's first page to its first.
    struct Case {
        const char* what;
        int failing;  // the move that fails: 1 or 2
        bool empties_destination;
        bool other_in_slot;  // where the other owner maps: the failed move's destination, or where b's last page was
    };
    const Case cases[] = {
        {"the second move, at the limit on mappings", 2, false, false},
        {"the second move, after emptying its destination", 2, true, true},
        {"the first move, after emptying its destination", 1, true, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        huge_release(huge_keep_limit());
        const HugeCall call;
        char *a = nullptr, *b = nullptr;
        keep_two_regions(a, b);
        test::PageMoves moves;
        char* other = static_cast<char*>(MAP_FAILED);  // what another thread maps meanwhile
        {
            const test::MapFailures fail({.failing_mremap = row.failing,
                                          .empties_destination = row.empties_destination,
                                          .at_failure = [&](const test::PageMoves& m) {
                                              moves = m;
                                              void* at = row.other_in_slot ? m.failing_to : m.from.at(0);
                                              other = static_cast<char*>(::mmap(
                                                  at, 4096, PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
                                              if (other == MAP_FAILED) return;
                                              *other = 42;
                                              ::mprotect(other, 4096, PROT_READ);
                                          }});
            void* c = huge_allocate(2 * kT);  // more than any one kept region: a gather, from b's back
            fill(c, 2 * kT);
            EXPECT_TRUE(holds(c, 2 * kT));
            ::munmap(c, 2 * kT);  // not kept: the books stay as the failure left them
        }
        ASSERT_NE(other, MAP_FAILED);
        ASSERT_TRUE(mapped(other));
        EXPECT_EQ(*other, 42);
        EXPECT_EQ(protection(other), "r--p") << "the gather made another owner's page writable";
        // All of the new region but the failed move's slot went back to the kernel, with the page moved into it.
        const std::size_t slot = 2 - static_cast<std::size_t>(row.failing);
        char* region = static_cast<char*>(moves.failing_to) - slot * kHugePageSize;
        ASSERT_EQ(moves.to.size(), static_cast<std::size_t>(row.failing - 1));
        if (!moves.to.empty()) {
            EXPECT_EQ(moves.to[0], region + kHugePageSize);
        }
        for (std::size_t page = 0; page < 4; ++page) {
            if (page != slot) {
                EXPECT_FALSE(mapped(region + page * kHugePageSize)) << "the new region's page " << page;
            }
        }
        // Kept: a whole, and what did not move of b.
        EXPECT_EQ(huge_kept(), kT + kHugePageSize + (slot + 1) * kHugePageSize);
        for (std::size_t off = 0; off < kT + kHugePageSize; off += kHugePageSize) EXPECT_TRUE(mapped(a + off)) << off;
        for (std::size_t page = 0; page <= slot; ++page) EXPECT_TRUE(mapped(b + page * kHugePageSize)) << page;
        huge_release(huge_keep_limit());
        ASSERT_TRUE(mapped(other)) << "given back with the kept memory";
        EXPECT_EQ(*other, 42);
        EXPECT_FALSE(mapped(a) || mapped(b));
        ::munmap(other, 4096);
    }
}

// A release whose unmap fails (as at the limit on mappings) keeps that piece: mapped, and in the books, so a
// later release gives it back.
TEST(HugePages, AFailedReleaseKeepsItsPiece) {
    if (!huge_pages_available()) GTEST_SKIP() << "huge pages are off on this machine";
    if (!keeping_is_safe()) GTEST_SKIP() << "nothing is kept here";
    huge_release(huge_keep_limit());
    const HugeCall call;
    char *a = nullptr, *b = nullptr;
    keep_two_regions(a, b);
    {
        const test::MapFailures fail({.munmap_fails = true});
        huge_release(kT);  // b, the most recently freed
    }
    EXPECT_EQ(huge_kept(), 2 * kT + kHugePageSize);
    EXPECT_TRUE(mapped(b) && mapped(b + kT - 1));
    for (std::size_t off = 0; off < kT + kHugePageSize; off += kHugePageSize) EXPECT_TRUE(mapped(a + off)) << off;
    huge_release(huge_keep_limit());
    EXPECT_EQ(huge_kept(), 0u);
    EXPECT_FALSE(mapped(a) || mapped(b));
}

// Runs `body` in a forked child and gives its exit status (0 when it returned true), or -1 when the child did
// not end within 20 s (it is then killed).
template <class Body>
int in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    for (int waited = 0; waited < 2000; ++waited) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// A fresh program keeps freed memory only under an overcommit mode that lets it: 0 or 1. Under strict
// overcommit, or where the mode cannot be read (no /proc), it keeps nothing. Each program runs in a private
// mount namespace where the mode file says what the row says, or is covered.
TEST(HugePages, KeepingFollowsTheOvercommitMode) {
    for (const int which : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit r{};
        if (::getrlimit(which, &r) != 0 || r.rlim_cur != RLIM_INFINITY)
            GTEST_SKIP() << "a memory limit is set: nothing is kept under any mode";
    }
    std::string dir = (std::filesystem::temp_directory_path() / "kiv-overcommit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    struct Case {
        const char* what;
        const char* text;  // null: the mode file is covered
        bool keeps;
    };
    const Case cases[] = {
        {"heuristic", "0\n", true}, {"always", "1\n", true}, {"strict", "2\n", false}, {"unreadable", nullptr, false},
    };
    constexpr int kNoPlace = 20;  // the probe itself exits with 10 (keeps) or 11 (keeps nothing)
    const std::string mode_file = dir + "/mode";
    bool placed = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.text != nullptr) std::ofstream(mode_file) << c.text;
        const int status = in_child([&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(kNoPlace);
            const char* mode_path = "/proc/sys/vm/overcommit_memory";
            const int put = c.text != nullptr ? ::mount(mode_file.c_str(), mode_path, nullptr, MS_BIND, nullptr)
                                              : ::mount("none", "/proc/sys/vm", "tmpfs", 0, "size=4k");
            if (put != 0) ::_exit(kNoPlace);
            ::execl(KIV_TEST_KEEPING_PROBE, KIV_TEST_KEEPING_PROBE, static_cast<char*>(nullptr));
            return false;
        });
        if (status == kNoPlace) {
            placed = false;
            break;
        }
        EXPECT_EQ(status, c.keeps ? 10 : 11);
    }
    std::filesystem::remove_all(dir);
    if (!placed)
        GTEST_SKIP() << "no private mount namespace here (not root, or mounts refused): the overcommit mode cannot be "
                        "put in place, so it is not tested";
}

// This process's address space in bytes.
std::size_t address_space() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

bool limit_address_space(std::size_t bytes) {
    const rlimit r{bytes, bytes};
    return ::setrlimit(RLIMIT_AS, &r) == 0;
}

// A call that grows an array to `bytes` (each step frees the smaller array it copied from) beside a table of
// half that size; false when memory ran out.
bool large_call(std::size_t bytes) {
    try {
        const HugeCall call;
        HugeArray<char> table(bytes / 2);
        fill(table.get(), bytes / 2);
        HugeVector<std::uint64_t> items;
        for (std::uint64_t i = 0; i < bytes / sizeof(std::uint64_t); ++i) items.push_back(i);
        return items.back() + 1 == bytes / sizeof(std::uint64_t);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Under an address-space limit a sequence of calls runs wherever its largest call alone runs: kept memory
// never stands in the way, neither between calls nor within one.
TEST(HugePages, NoFailureALoneCallWouldNotHave) {
    if (!huge_pages_available()) GTEST_SKIP() << "huge pages are off on this machine";
    if (!keeping_is_safe()) GTEST_SKIP() << "a memory limit is set already";
    huge_release(huge_keep_limit());
    constexpr std::size_t big = 32 * kT, mid = 12 * kT;
    // The least address space, in steps of 8 MiB, with which `bytes` runs alone in a child of this process.
    auto least = [](std::size_t bytes) {
        std::size_t lo = address_space(), hi = lo + 8 * bytes;
        while (hi - lo > 2 * kT) {
            const std::size_t m = lo + (hi - lo) / 2;
            (in_child([&] { return limit_address_space(m) && large_call(bytes); }) == 0 ? hi : lo) = m;
        }
        return hi;
    };
    const std::size_t room = least(big) + 16 * kT;  // 64 MiB more than the big call alone
    const std::vector<std::vector<std::size_t>> sequences = {{big, big}, {big, mid, big}, {mid, big}};
    for (const auto& calls : sequences) {
        EXPECT_EQ(in_child([&] {
                      if (!limit_address_space(room)) return false;
                      for (std::size_t bytes : calls)
                          if (!large_call(bytes)) return false;
                      return true;
                  }),
                  0)
            << calls.size() << " calls, the first of " << calls.front() / kT * 4 << " MiB";
    }

    // Memory kept before a limit was set goes back before a request would fail for the lack of it.
    EXPECT_EQ(in_child([] {
                  const HugeCall call;
                  void* p[3];
                  for (void*& q : p) q = huge_allocate(16 * kT);
                  for (void* q : p) huge_free(q, 16 * kT);
                  if (huge_kept() != 48 * kT) return false;
                  if (!limit_address_space(address_space() - 48 * kT + 60 * kT)) return false;
                  try {
                      void* q = huge_allocate(32 * kT);
                      fill(q, 32 * kT);
                      huge_free(q, 32 * kT);
                  } catch (const std::bad_alloc&) {
                      return false;
                  }
                  return huge_kept() == 0;
              }),
              0);
}

// Where the give-back of a failed gather fails too, no region with a hole is kept: a later request of the half
// moved region's size is served whole (the first write to a hole would end the process).
TEST(HugePages, NoRegionWithAHoleServesALaterRequest) {
    if (!huge_pages_available()) GTEST_SKIP() << "huge pages are off on this machine";
    if (!keeping_is_safe()) GTEST_SKIP() << "nothing is kept here";
    EXPECT_EQ(in_child([] {
                  const HugeCall call;
                  char *a = nullptr, *b = nullptr;
                  keep_two_regions(a, b);
                  void* c = nullptr;
                  {
                      const test::MapFailures fail({.failing_mremap = 2, .munmap_fails = true});
                      c = huge_allocate(2 * kT);
                  }
                  void* d = huge_allocate(kT);  // b's size
                  fill(d, kT);
                  fill(c, 2 * kT);
                  return holds(d, kT) && holds(c, 2 * kT);
              }),
              0);
}

// A child forked while another thread allocates and frees can use the helper: no lock of it is held there.
TEST(HugePages, ForkWhileAnotherThreadAllocates) {
    if (!huge_pages_available()) GTEST_SKIP() << "huge pages are off on this machine";
    std::atomic<bool> stop = false;
    std::thread busy([&] {
        const HugeCall call;
        while (!stop) {
            void* p = huge_allocate(kT);
            void* q = huge_allocate(3 * kT);
            huge_free(p, kT);
            huge_free(q, 3 * kT);
            huge_release(kT);
        }
    });
    int hung = 0;
    for (int i = 0; i < 40 && hung == 0; ++i) {
        hung += in_child([] {
                    const HugeCall call;
                    void* p = huge_allocate(2 * kT);
                    huge_free(p, 2 * kT);
                    huge_release(huge_keep_limit());
                    return true;
                }) != 0;
    }
    stop = true;
    busy.join();
    EXPECT_EQ(hung, 0);
    huge_release(huge_keep_limit());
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
}  // namespace kiv::mem
