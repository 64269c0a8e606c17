#include "core/os/huge_pages.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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

std::uintptr_t round_up_huge(std::uintptr_t n) { return (n + kHugePageSize - 1) & ~(kHugePageSize - 1); }

std::size_t region_size(std::size_t bytes) { return round_up_huge(bytes); }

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

// Freed regions kept for the next request of the same size: a call that is made again (or a container
// that grows the same way again) then finds its memory already faulted in instead of taking one fault per
// huge page and the kernel's zeroing of every byte. The keep is bounded as glibc bounds the free memory it
// keeps at the top of its heap, and a request that no kept region serves releases them all before mapping
// its own, so that kept regions never stand beside new ones.
class KeptRegions {
public:
    void* take(std::size_t len) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < count_; ++i) {
            if (regions_[i].len != len) continue;
            void* p = regions_[i].p;
            total_ -= len;
            regions_[i] = regions_[--count_];
            return p;
        }
        release_all();
        return nullptr;
    }

    // Whether the region was kept; if not, the caller unmaps it.
    bool keep(void* p, std::size_t len) {
        std::lock_guard lock(mutex_);
        if (count_ == kMaxRegions || len > kMaxBytes - total_) return false;
        regions_[count_++] = {p, len};
        total_ += len;
        return true;
    }

private:
    static constexpr std::size_t kMaxRegions = 16;
    static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

    void release_all() {
        for (std::size_t i = 0; i < count_; ++i) ::munmap(regions_[i].p, regions_[i].len);
        count_ = 0;
        total_ = 0;
    }

    struct Region {
        void* p;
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

void* huge_allocate(std::size_t bytes) {
    if (!is_huge_request(bytes)) return malloc_or_throw(bytes);
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    const std::size_t len = region_size(bytes);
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

void huge_free(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (!is_huge_request(bytes)) {
        std::free(p);
        return;
    }
    const std::size_t len = region_size(bytes);
    if (!kept().keep(p, len)) ::munmap(p, len);
}

}  // namespace kiv::os
