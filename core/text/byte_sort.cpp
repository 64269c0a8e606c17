#include "core/text/byte_sort.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace kiv::text {

// Listings of large directories spend most of their own time sorting, so the texts are ordered by their
// leading eight bytes packed big-endian into an integer (a zero byte standing in past the end) with a radix
// sort, and compared in full only where those agree.
void sort_bytewise(std::vector<std::string>& texts) {
    struct Key {
        std::uint64_t head;
        std::uint32_t index;
    };
    const std::size_t n = texts.size();
    std::vector<Key> keys(n), spare(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t head = 0;
        const std::string& t = texts[i];
        for (std::size_t b = 0; b < 8; ++b)
            head = (head << 8) | (b < t.size() ? static_cast<unsigned char>(t[b]) : 0u);
        keys[i] = Key{head, static_cast<std::uint32_t>(i)};
    }
    for (int shift = 0; shift < 64; shift += 8) {
        std::size_t count[257] = {};
        for (const Key& k : keys) ++count[((k.head >> shift) & 0xff) + 1];
        if (count[((keys.empty() ? 0 : keys[0].head >> shift) & 0xff) + 1] == n) continue;  // one bucket
        for (std::size_t b = 1; b < 257; ++b) count[b] += count[b - 1];
        for (const Key& k : keys) spare[count[(k.head >> shift) & 0xff]++] = k;
        keys.swap(spare);
    }
    auto full_less = [&](const Key& a, const Key& b) {
        const std::string_view x = texts[a.index];
        const std::string_view y = texts[b.index];
        // A short text's padding may stand for real zero bytes of the other: compare those whole.
        if (x.size() <= 8 || y.size() <= 8) return x < y;
        return x.substr(8) < y.substr(8);
    };
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && keys[j].head == keys[i].head) ++j;
        if (j - i > 1) std::sort(keys.begin() + static_cast<std::ptrdiff_t>(i),
                                 keys.begin() + static_cast<std::ptrdiff_t>(j), full_less);
        i = j;
    }
    std::vector<std::string> sorted;
    sorted.reserve(n);
    for (const Key& k : keys) sorted.push_back(std::move(texts[k.index]));
    texts = std::move(sorted);
}

}  // namespace kiv::text
