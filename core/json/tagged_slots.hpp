// The slots of open-addressing hash tables over numbered entries (object keys, list identities). A 32-bit
// slot is 0 when empty, else the entry + 1 in its low bits and, in the bits the entry does not need, a tag
// taken from the entry's hash: a probe passes over the slots of other entries by their tags alone instead
// of loading each entry, which in a large table is a cache miss every time.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace kiv::json {

class SlotTags {
public:
    // For a table of at most `entries` entries.
    explicit SlotTags(std::size_t entries)
        : low_(static_cast<unsigned>(std::bit_width(entries))),
          entry_mask_(low_ >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << low_) - 1) {}

    // The slot of entry `entry`, whose hash is `hash`.
    std::uint32_t slot(std::size_t entry, std::uint64_t hash) const {
        return tag(hash) | static_cast<std::uint32_t>(entry + 1);
    }
    // The entry a full slot holds.
    std::size_t entry(std::uint32_t slot) const { return (slot & entry_mask_) - 1; }

    // The slot of the entry with this hash that `matches(entry)` accepts, or else the empty slot where it
    // would go. The table is at most half full, `mask` its size less one.
    template <class Matches>
    std::size_t probe(const std::uint32_t* table, std::size_t mask, std::uint64_t hash, Matches&& matches) const {
        const std::uint32_t t = tag(hash);
        std::size_t s = hash & mask;
        for (; table[s] != 0; s = (s + 1) & mask)
            if ((table[s] & ~entry_mask_) == t && matches(entry(table[s]))) break;
        return s;
    }

private:
    // The hash's highest bits, above the entry's (none when the entry takes all 32).
    std::uint32_t tag(std::uint64_t hash) const {
        return low_ >= 32 ? 0 : static_cast<std::uint32_t>(hash >> (32 + low_)) << low_;
    }

    unsigned low_;  // bits the entries take
    std::uint32_t entry_mask_;
};

// Calls visit(i, hash_of(i)) for i from 0 to n - 1 in turn, with the table slot of each hash fetched a few
// entries ahead, so that the cache misses of a large table overlap instead of following one another.
template <class HashOf, class Visit>
void visit_prefetched(std::size_t n, const std::uint32_t* table, std::size_t mask, HashOf&& hash_of, Visit&& visit) {
    constexpr std::size_t kAhead = 16;
    std::array<std::uint64_t, kAhead> ahead;
    auto fetch = [&](std::size_t i) {
        const std::uint64_t h = hash_of(i);
        __builtin_prefetch(table + (h & mask));
        ahead[i % kAhead] = h;
    };
    for (std::size_t i = 0; i < n && i < kAhead; ++i) fetch(i);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t h = ahead[i % kAhead];
        if (i + kAhead < n) fetch(i + kAhead);
        visit(i, h);
    }
}

}  // namespace kiv::json
