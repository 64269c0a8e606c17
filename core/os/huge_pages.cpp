#include "core/os/huge_pages.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/os/fd.hpp"

namespace kiv::os {

namespace {

std::string read_setting() {
    UniqueFd fd(::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return {};
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n >= 0) return std::string(buf, static_cast<std::size_t>(n));
        if (errno != EINTR) return {};
    }
}

// Also the size of the region that serves a request: whole huge pages.
std::uintptr_t round_up_huge(std::uintptr_t n) { return (n + kHugePageSize - 1) & ~(kHugePageSize - 1); }

// A fresh region of `len` bytes (a multiple of the huge page size) at a 2 MiB boundary: mapped with a huge
// page to spare, and the ends beyond the boundaries handed back.
void* map_region(std::size_t len) {
    void* raw = ::mmap(nullptr, len + kHugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = round_up_huge(at);
    if (start != at) ::munmap(raw, start - at);
    if (const std::size_t tail = at + kHugePageSize - start; tail != 0)
        ::munmap(reinterpret_cast<void*>(start + len), tail);
    return reinterpret_cast<void*>(start);
}

// Only a hint: a kernel that refuses it still gives ordinary pages.
void ask_huge(void* p, std::size_t len) { ::madvise(p, len, MADV_HUGEPAGE); }

// Freed regions kept for later requests. Memory handed back to the kernel and asked for again costs a fault
// and the zeroing of every byte, and on a virtual machine whose host takes back guest memory that stays free
// for a few seconds, the host's own fault and zeroing too: several times the work of the call for a merge of
// millions of items. So a request takes the smallest kept region that holds it, the rest staying kept, or
// else gathers kept regions into a fresh mapping by moving their pages (no copy, no fault, no zeroing), the
// fresh mapping supplying only what they lack. Kept memory is always used before new memory is mapped, and
// a large block about to come from another allocator first has its size of kept memory given back (see
// huge_release), so that keeping adds little to the peak. Kept pages are marked MADV_FREE: the kernel takes
// them back when it needs memory, without writing them anywhere, and a page it took comes back zeroed.
class KeptRegions {
public:
    void* take(std::size_t len) {
        std::lock_guard lock(mutex_);
        std::size_t best = count_;
        for (std::size_t i = 0; i < count_; ++i)
            if (regions_[i].len >= len && (best == count_ || regions_[i].len < regions_[best].len)) best = i;
        if (best != count_) {
            Region& r = regions_[best];
            void* p = r.p;
            r.p += len;
            r.len -= len;
            total_ -= len;
            // The rest stay in the order they were freed in.
            if (r.len == 0) {
                std::copy(regions_ + best + 1, regions_ + count_, regions_ + best);
                --count_;
            }
            return p;
        }
        if (count_ == 0) return nullptr;
        char* dest = static_cast<char*>(map_region(len));
        ask_huge(dest, len);
        for (std::size_t filled = 0; count_ > 0 && filled < len;) {
            Region& r = regions_[count_ - 1];
            const std::size_t n = std::min(r.len, len - filled);
            move_pages(r.p, dest + filled, n);
            r.p += n;
            r.len -= n;
            total_ -= n;
            filled += n;
            if (r.len == 0) --count_;
        }
        return dest;
    }

    // Whether the region was kept; if not, the caller unmaps it.
    bool keep(void* p, std::size_t len) {
        std::lock_guard lock(mutex_);
        if (count_ == kMaxRegions || len > huge_keep_limit() - total_) return false;
        ::madvise(p, len, MADV_FREE);
        regions_[count_++] = {static_cast<char*>(p), len};
        total_ += len;
        return true;
    }

    // Unmaps kept memory, the most recently freed first, until `bytes` bytes of it are gone or none is left.
    void release(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        for (std::size_t gone = 0; count_ > 0 && gone < bytes;) {
            Region& r = regions_[count_ - 1];
            const std::size_t n = std::min(r.len, round_up_huge(bytes - gone));
            ::munmap(r.p + r.len - n, n);
            r.len -= n;
            total_ -= n;
            gone += n;
            if (r.len == 0) --count_;
        }
    }

private:
    static constexpr std::size_t kMaxRegions = 256;

    // Moves the pages of [from, from + len) onto `to`; what cannot be moved is unmapped, and the fresh pages
    // under `to` stay there. A range gathered before spans several mappings, and moves a huge page at a time.
    static void move_pages(char* from, char* to, std::size_t len) {
        auto move = [](char* f, char* t, std::size_t n) {
            return ::mremap(f, n, n, MREMAP_MAYMOVE | MREMAP_FIXED, t) != MAP_FAILED;
        };
        if (move(from, to, len)) return;
        for (std::size_t off = 0; off < len; off += kHugePageSize) {
            if (!move(from + off, to + off, kHugePageSize)) {
                ::munmap(from + off, len - off);
                return;
            }
        }
    }

    struct Region {
        char* p;
        std::size_t len;
    };
    std::mutex mutex_;
    Region regions_[kMaxRegions] = {};
    std::size_t count_ = 0;
    std::size_t total_ = 0;
};

// Never destroyed: containers may free their memory while static objects are being torn down.
KeptRegions& kept() {
    static KeptRegions* regions = new KeptRegions;
    return *regions;
}

void* malloc_or_throw(std::size_t bytes) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

bool huge_pages_allowed(std::string_view setting) {
    const std::size_t open = setting.find('[');
    if (open == std::string_view::npos) return false;
    const std::size_t close = setting.find(']', open);
    if (close == std::string_view::npos) return false;
    const std::string_view mode = setting.substr(open + 1, close - open - 1);
    return mode == "always" || mode == "madvise";
}

bool huge_pages_available() {
    static const bool available = huge_pages_allowed(read_setting());
    return available;
}

bool is_huge_request(std::size_t bytes) { return bytes >= kHugeThreshold && huge_pages_available(); }

std::size_t huge_keep_limit() {
    static const std::size_t limit = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page = ::sysconf(_SC_PAGESIZE);
        const std::size_t sixteenth =
            pages > 0 && page > 0 ? static_cast<std::size_t>(pages) / 16 * static_cast<std::size_t>(page) : 0;
        return std::min(std::size_t{1} << 30, sixteenth) & ~(kHugePageSize - 1);
    }();
    return limit;
}

void* huge_allocate(std::size_t bytes) {
    if (!is_huge_request(bytes)) return malloc_or_throw(bytes);
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    const std::size_t len = round_up_huge(bytes);
    if (void* p = kept().take(len)) return p;
    void* p = map_region(len);
    ask_huge(p, len);
    return p;
}

void advise_huge(void* p, std::size_t bytes) noexcept {
    if (!is_huge_request(bytes)) return;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = round_up_huge(at);
    const std::uintptr_t end = (at + bytes) & ~(kHugePageSize - 1);
    if (end > start) ask_huge(reinterpret_cast<void*>(start), end - start);
}

void huge_release(std::size_t bytes) noexcept {
    if (is_huge_request(bytes)) kept().release(bytes);
}

void huge_free(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (!is_huge_request(bytes)) {
        std::free(p);
        return;
    }
    const std::size_t len = round_up_huge(bytes);
    if (!kept().keep(p, len)) ::munmap(p, len);
}

}  // namespace kiv::os
