// Memory for buffers that grow with the input (a large document's nodes, hash tables, item and value
// arrays, output text). From a few MiB on, a request is mapped straight from the kernel as a region aligned
// to 2 MiB and marked for transparent huge pages, so that filling it takes one page fault per 2 MiB instead
// of one per 4 KiB and its addresses take few TLB entries. Smaller requests, and every request where the
// kernel's setting is "never", stay with malloc.
//
// Regions freed while a call is open on the thread (a HugeCall) are kept for later requests, up to
// `huge_keep_limit()`. The keep is one for the whole process, shared by its threads: a request on any thread may
// take what another freed, and when any thread's outermost call ends, kept memory beyond `kKeptAfterCall` goes
// back to the kernel. A region freed outside any call is unmapped at once. Where an address-space or data limit
// is set, or overcommit is strict or unknown, nothing is kept, so that kept memory never makes a later
// allocation fail. This is the lowest area: it uses nothing of ours.
//
// What the keep's books hold is always whole: every kept region is a run of 2 MiB-aligned huge pages, all of
// them mapped, without a hole; the regions add up to the kept total, which stays within the limit. One mutex
// guards the regions and their order; the total is also read without it, as a hint. A step that fails half
// way (a page move, an unmap) takes out of the books only what it already moved or unmapped, from a region's
// end, and leaves the rest kept. The destination of a page move that failed is left alone: the kernel may have
// emptied it before failing, and another owner may have mapped there since.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kiv::mem {

// The alignment and granule of a huge-page region.
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;
// Requests of at least this many bytes are mapped as huge-page regions.
inline constexpr std::size_t kHugeThreshold = std::size_t{4} << 20;
// What kept memory may stay mapped after the outermost call on a thread ends, for the next call.
inline constexpr std::size_t kKeptAfterCall = std::size_t{32} << 20;

// `n` rounded down, and up, to whole huge pages (up: the size of the region that serves a request of `n`).
constexpr std::uintptr_t round_down_huge(std::uintptr_t n) { return n & ~(kHugePageSize - 1); }
constexpr std::uintptr_t round_up_huge(std::uintptr_t n) { return round_down_huge(n + kHugePageSize - 1); }

// Whether a text of /sys/kernel/mm/transparent_hugepage/enabled lets a region ask for huge pages: the
// selected mode (in brackets) is "always" or "madvise". Anything else, an empty text included, does not.
bool huge_pages_allowed(std::string_view setting);
// The same for this machine's setting, read once; false where the file cannot be read.
bool huge_pages_available();
// Whether a request of `bytes` is served by a huge-page region rather than malloc.
bool is_huge_request(std::size_t bytes);
// The most freed regions may hold during a call: 1 GiB, or a sixteenth of this machine's memory where that
// is less.
std::size_t huge_keep_limit();
// Whether a text of /proc/sys/vm/overcommit_memory lets freed memory be kept: the mode is 0 (heuristic) or 1
// (always). Strict (2), anything else, and an empty text (the file could not be read) do not.
bool overcommit_allows_keeping(std::string_view setting);
// Whether keeping freed memory is safe in this process now: no address-space or data limit is set and this
// machine's overcommit mode (read once) is known and not strict; otherwise kept memory could make a later
// allocation fail.
bool keeping_is_safe();
// What is kept now, in bytes.
std::size_t huge_kept();

// At least `bytes` bytes (one at the least), aligned for any scalar type; std::bad_alloc when there is no
// memory even after every kept region has been given back.
void* huge_allocate(std::size_t bytes);
// Releases a block from huge_allocate of `bytes` bytes (the size it was allocated with); null is ignored.
void huge_free(void* p, std::size_t bytes) noexcept;

// Gives back to the kernel `bytes` bytes of the kept regions (all of them where they hold less), the most
// recently freed first: before a large block comes from another allocator, so that the memory kept for
// later does not add to it and raise the peak. Nothing for a small block.
void huge_release(std::size_t bytes) noexcept;

// Asks for huge pages under the 2 MiB-aligned part of [p, p + bytes), memory another allocator made (a large
// result handed over to its owner); nothing where the request is small or huge pages are off.
void advise_huge(void* p, std::size_t bytes) noexcept;

// One call of the module on this thread: regions freed while it is open are kept for later requests, and
// when the outermost one on the thread closes, kept memory beyond kKeptAfterCall goes back to the kernel.
class HugeCall {
public:
    HugeCall() noexcept;
    ~HugeCall();
    HugeCall(const HugeCall&) = delete;
    HugeCall& operator=(const HugeCall&) = delete;
};

// The allocator for containers that grow with the input.
template <class T>
struct HugeAllocator {
    using value_type = T;

    HugeAllocator() noexcept = default;
    template <class U>
    HugeAllocator(const HugeAllocator<U>&) noexcept {}  // NOLINT: rebinding, as allocators do

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(huge_allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { huge_free(p, n * sizeof(T)); }

    template <class U>
    friend bool operator==(const HugeAllocator&, const HugeAllocator<U>&) noexcept {
        return true;
    }
};

template <class T>
using HugeVector = std::vector<T, HugeAllocator<T>>;
using HugeString = std::basic_string<char, std::char_traits<char>, HugeAllocator<char>>;

// Owns an array of trivially destructible `T` from huge_allocate, uninitialized.
template <class T>
class HugeArray {
public:
    HugeArray() = default;
    explicit HugeArray(std::size_t n) : p_(static_cast<T*>(huge_allocate(bytes(n)))), n_(n) {}
    HugeArray(HugeArray&& o) noexcept : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
    HugeArray& operator=(HugeArray&& o) noexcept {
        if (this != &o) {
            huge_free(p_, n_ * sizeof(T));
            p_ = std::exchange(o.p_, nullptr);
            n_ = std::exchange(o.n_, 0);
        }
        return *this;
    }
    ~HugeArray() { huge_free(p_, n_ * sizeof(T)); }

    T* get() const { return p_; }
    std::size_t size() const { return n_; }

private:
    static_assert(std::is_trivially_destructible_v<T>);
    static std::size_t bytes(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return n * sizeof(T);
    }
    T* p_ = nullptr;
    std::size_t n_ = 0;
};

}  // namespace kiv::mem
