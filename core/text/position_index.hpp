// A hash index of positions into an insertion-ordered vector: what gives JSON objects and YAML mappings
// their O(1) look-up by key while the entries themselves stay in order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/mem/huge_pages.hpp"

namespace kiv::text {

class PositionIndex {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // Below this many entries a linear scan beats hashing, and the index stays empty.
    static constexpr std::size_t kLinearLimit = 8;

    bool empty() const { return slots_.empty(); }
    void clear() { slots_.clear(); }

    // Makes room for `count` entries (open addressing at most half full), dropping what was indexed.
    void reset(std::size_t count) { slots_.assign(std::bit_ceil(count * 2 < 16 ? 16 : count * 2), 0); }

    // Records that the entry at `pos` has this hash. The caller keeps the table at most half full (see
    // `grow_needed`).
    void insert(std::size_t hash, std::size_t pos) {
        std::size_t mask = slots_.size() - 1;
        std::size_t slot = hash & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = static_cast<std::uint32_t>(pos + 1);
    }

    // After an entry was appended, making `count` entries: whether the index must be rebuilt (it starts
    // past the linear limit and grows when half full) rather than extended by `insert`.
    bool grow_needed(std::size_t count) const {
        return count > kLinearLimit && (slots_.empty() || count * 2 > slots_.size());
    }

    // The position of the first entry with this hash that `matches` accepts, or npos.
    template <class Matches>
    std::size_t find(std::size_t hash, Matches&& matches) const {
        std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask)
            if (matches(slots_[slot] - 1)) return slots_[slot] - 1;
        return npos;
    }

private:
    mem::HugeVector<std::uint32_t> slots_;  // 0 = empty, else position + 1
};

}  // namespace kiv::text
