#include "core/mem/huge_pages.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace kiv::mem {

namespace {

// The first bytes of a small kernel setting file; empty where it cannot be read.
std::string read_setting(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    char buf[256];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// This machine's overcommit mode, read once (an administrator changes it, not a running program): whether
// it lets freed memory be kept. Unknown, where the file cannot be read (no /proc in a container), is unsafe.
bool overcommit_lets_keep() {
    static const bool lets = overcommit_allows_keeping(read_setting("/proc/sys/vm/overcommit_memory"));
    return lets;
}

// Only a hint: a kernel that refuses it still gives ordinary pages.
void ask_huge(void* p, std::size_t len) { ::madvise(p, len, MADV_HUGEPAGE); }

// Unmaps what the range holds; nothing for an empty one.
void unmap(void* p, std::size_t len) {
    if (len > 0) ::munmap(p, len);
}

// A region of `len` bytes (a multiple of the huge page size) at a 2 MiB boundary, marked for huge pages, or
// null: mapped with a huge page to spare, and the ends beyond the boundaries handed back.
void* map_region(std::size_t len, int prot) {
    void* raw = ::mmap(nullptr, len + kHugePageSize, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = round_up_huge(at);
    unmap(raw, start - at);
    ::munmap(reinterpret_cast<void*>(start + len), at + kHugePageSize - start);
    ask_huge(reinterpret_cast<void*>(start), len);
    return reinterpret_cast<void*>(start);
}

// Moves the pages of [from, from + len) onto `to`, replacing what is mapped there, a huge page at a time (a
// range gathered before spans several mappings, which not every kernel moves at once, and no mapping of ours
// starts or ends inside a huge page), from the back, so that a failed move leaves the pages not moved as one
// whole run at the front. Moving a page costs no copy. Gives how many bytes moved: all of `len`, or the back
// of it up to the page whose move failed.
std::size_t move_pages(char* from, char* to, std::size_t len) {
    std::size_t moved = 0;
    for (; moved < len; moved += kHugePageSize) {
        const std::size_t at = len - moved - kHugePageSize;
        if (::mremap(from + at, kHugePageSize, kHugePageSize, MREMAP_MAYMOVE | MREMAP_FIXED, to + at) == MAP_FAILED)
            break;
    }
    return moved;
}

class KeptRegions;
KeptRegions& kept();

// Freed regions kept for later requests of any thread (the header says when). Memory handed back to the kernel
// and asked for again costs a fault and the zeroing of every byte, and on a virtual machine whose host takes
// back guest memory that stays free for a few seconds, the host's own fault and zeroing too. So a request takes
// the smallest kept region that holds it, the rest staying kept, or else gathers kept regions into a new region
// by moving their pages (no copy, no fault, no zeroing). The new region is reserved without access first,
// which costs no commit, and only the part the kept pages do not fill is made writable: a gather never
// holds the kept memory and the full new size at once. Kept pages are marked MADV_FREE: the kernel takes
// them back when it needs memory, without writing them anywhere.
class KeptRegions {
public:
    KeptRegions() {
        // A child of fork() has only the forking thread: a lock another thread held at the fork would never
        // be released there. Holding it across the fork means no one else holds it then.
        ::pthread_atfork([] { kept().mutex_.lock(); }, [] { kept().mutex_.unlock(); }, [] { kept().mutex_.unlock(); });
    }

    // A region of `len` bytes made of kept memory, or null when nothing kept can serve it: nothing is kept, or
    // a gather failed half way. Then the pages it had moved go back to the kernel with the new region, which is
    // all it owns; what it had not moved stays kept, whole.
    void* take(std::size_t len) {
        std::lock_guard lock(mutex_);
        if (count_ == 0) return nullptr;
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
        char* dest = static_cast<char*>(map_region(len, PROT_NONE));
        if (dest == nullptr) return nullptr;
        std::size_t filled = 0;
        char* lost = nullptr;  // the destination of the page move that failed, if one did
        from_back(len, [&](char* p, std::size_t n) {
            const std::size_t done = move_pages(p, dest + filled, n);
            if (done == n)
                filled += n;
            else
                lost = dest + filled + (n - done - kHugePageSize);
            return done;
        });
        if (lost == nullptr && (filled == len || ::mprotect(dest + filled, len - filled, PROT_READ | PROT_WRITE) == 0))
            return dest;
        // What was moved goes back with the new region. A move onto a fixed address unmaps the destination
        // first and can still fail after that (an allocation of the kernel's own), so the slot of a failed move
        // may be empty now and another owner's mapping in it: that slot is not ours to unmap, and stays reserved
        // (address space, no memory) where the kernel had not emptied it. Should an unmap fail, its part stays
        // mapped and out of the books: address space lost, but nothing kept has a hole in it.
        if (lost == nullptr) {
            unmap(dest, len);
        } else {
            unmap(dest, static_cast<std::size_t>(lost - dest));
            unmap(lost + kHugePageSize, static_cast<std::size_t>(dest + len - lost) - kHugePageSize);
        }
        return nullptr;
    }

    // Whether the region was kept; if not, the caller unmaps it.
    bool keep(void* p, std::size_t len) {
        if (!keeping_is_safe()) return false;
        std::lock_guard lock(mutex_);
        if (count_ == kMaxRegions || len > huge_keep_limit() - total_) return false;
        ::madvise(p, len, MADV_FREE);
        regions_[count_++] = {static_cast<char*>(p), len};
        total_ += len;
        return true;
    }

    // Unmaps kept memory, the most recently freed first, until `bytes` bytes of it are gone (whole huge pages)
    // or none is left.
    void release(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        release_locked(bytes);
    }

    // Unmaps kept memory beyond `bytes`.
    void release_beyond(std::size_t bytes) {
        if (total_.load(std::memory_order_relaxed) <= bytes) return;
        std::lock_guard lock(mutex_);
        if (total_ > bytes) release_locked(total_ - bytes);
    }

    std::size_t total() const { return total_.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t kMaxRegions = 256;

    // Hands `use` pieces of kept memory, the back of the most recently freed region first, until `bytes` bytes
    // (whole huge pages) were used, none is left, or a piece was not used up. `use` gives how many bytes at the
    // back of its piece it used; only those leave the books, from the region's end, so a kept region never has a
    // hole.
    template <class Use>
    void from_back(std::size_t bytes, Use use) {
        for (std::size_t used = 0; count_ > 0 && used < bytes;) {
            Region& r = regions_[count_ - 1];
            const std::size_t n = round_up_huge(std::min(r.len, bytes - used));
            const std::size_t done = use(r.p + r.len - n, n);
            r.len -= done;
            total_ -= done;
            used += done;
            if (r.len == 0) --count_;
            if (done != n) return;
        }
    }

    // A munmap that fails (at the limit on the number of mappings, where it must split one) unmaps nothing.
    void release_locked(std::size_t bytes) {
        from_back(bytes, [](char* p, std::size_t n) { return ::munmap(p, n) == 0 ? n : 0; });
    }

    struct Region {
        char* p;
        std::size_t len;
    };
    std::mutex mutex_;
    Region regions_[kMaxRegions] = {};
    std::size_t count_ = 0;
    std::atomic<std::size_t> total_ = 0;
};

// Never destroyed: containers may free their memory while static objects are being torn down.
KeptRegions& kept() {
    static KeptRegions* regions = new KeptRegions;
    return *regions;
}

// What the helper sets up once is set up as the library is loaded, before a thread of the caller can be in
// it: a child forked while another thread was half way through setting it up would wait for it forever.
[[maybe_unused]] const bool g_set_up =
    (kept(), huge_pages_available(), huge_keep_limit(), overcommit_lets_keep(), true);

// How many HugeCall scopes are open on this thread.
thread_local unsigned t_calls = 0;

// Kept memory never stands in the way: before an allocation fails, it goes back and the allocation is tried
// again.
template <class Try>
void* with_kept_given_back(Try attempt) {
    if (void* p = attempt()) return p;
    kept().release(std::numeric_limits<std::size_t>::max());
    if (void* p = attempt()) return p;
    throw std::bad_alloc();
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
    static const bool available = huge_pages_allowed(read_setting("/sys/kernel/mm/transparent_hugepage/enabled"));
    return available;
}

bool is_huge_request(std::size_t bytes) { return bytes >= kHugeThreshold && huge_pages_available(); }

std::size_t huge_keep_limit() {
    static const std::size_t limit = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page = ::sysconf(_SC_PAGESIZE);
        const std::size_t sixteenth =
            pages > 0 && page > 0 ? static_cast<std::size_t>(pages) / 16 * static_cast<std::size_t>(page) : 0;
        return round_down_huge(std::min(std::size_t{1} << 30, sixteenth));
    }();
    return limit;
}

bool overcommit_allows_keeping(std::string_view setting) {
    while (!setting.empty() && (setting.back() == '\n' || setting.back() == ' ')) setting.remove_suffix(1);
    return setting == "0" || setting == "1";
}

bool keeping_is_safe() {
    // The limits are read each time: one can be set at any moment (resource.setrlimit), and this runs once per
    // freed region of MiBs, not per small allocation.
    for (const int which : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit r{};
        if (::getrlimit(which, &r) != 0 || r.rlim_cur != RLIM_INFINITY) return false;
    }
    return overcommit_lets_keep();
}

std::size_t huge_kept() { return kept().total(); }

HugeCall::HugeCall() noexcept { ++t_calls; }

HugeCall::~HugeCall() {
    if (--t_calls == 0) kept().release_beyond(kKeptAfterCall);
}

void* huge_allocate(std::size_t bytes) {
    if (!is_huge_request(bytes)) return with_kept_given_back([&] { return std::malloc(bytes == 0 ? 1 : bytes); });
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    const std::size_t len = round_up_huge(bytes);
    if (void* p = kept().take(len)) return p;
    return with_kept_given_back([&] { return map_region(len, PROT_READ | PROT_WRITE); });
}

void advise_huge(void* p, std::size_t bytes) noexcept {
    if (!is_huge_request(bytes)) return;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = round_up_huge(at);
    const std::uintptr_t end = round_down_huge(at + bytes);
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
    if (t_calls == 0 || !kept().keep(p, len)) ::munmap(p, len);
}

}  // namespace kiv::mem
