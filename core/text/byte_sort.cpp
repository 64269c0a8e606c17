#include "core/text/byte_sort.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace kiv::text {

namespace {

using byte_sort_detail::Key;

// The leading eight bytes of a text packed big-endian into an integer, a zero byte standing in past its
// end. `readable` (at least the text's size) is how many bytes from its start may be read.
std::uint64_t head_of(std::string_view t, std::size_t readable) {
    if (readable >= 8 && std::endian::native == std::endian::little) {
        std::uint64_t x;
        std::memcpy(&x, t.data(), 8);
        x = std::byteswap(x);
        return t.size() >= 8 ? x : x & ~(~std::uint64_t{0} >> (8 * t.size()));
    }
    std::uint64_t head = 0;
    for (std::size_t b = 0; b < 8; ++b) head = (head << 8) | (b < t.size() ? static_cast<unsigned char>(t[b]) : 0u);
    return head;
}

// Listings of large directories spend most of their own time sorting, so the keys (each text's head and
// index) are ordered by their heads with a radix sort, and the texts compared in full only where heads
// agree. `text_at(i)` is the i-th text; `counts` is working space.
template <class TextAt>
void order_keys(std::vector<Key>& keys, std::vector<Key>& spare, std::vector<std::uint32_t>& counts, TextAt text_at) {
    const std::size_t n = keys.size();
    if (n < 2) return;
    // Only the bits in which the heads differ are sorted on (the names of a listing tend to share a prefix,
    // short ones end in padding, and names of digits or letters vary in a few bits of each byte): each digit
    // starts at the lowest such bit not yet covered. Large lists take wider digits, so fewer passes.
    std::uint64_t any = 0, all = ~std::uint64_t{0};
    for (const Key& k : keys) {
        any |= k.head;
        all &= k.head;
    }
    const int width = n >= 4096 ? 11 : 8;
    const std::uint32_t mask = (1u << width) - 1;
    const std::size_t buckets = std::size_t{1} << width;
    int shifts[8];
    int passes = 0;
    for (std::uint64_t left = any ^ all; left != 0;) {
        const int shift = std::countr_zero(left);
        shifts[passes++] = shift;
        left = shift + width >= 64 ? 0 : left >> (shift + width) << (shift + width);
    }
    // The counts of every digit in one sweep. Each pass then places the two halves of the keys side by side,
    // each half with its own positions, so that two independent chains of position updates run at once;
    // the first half's keys go first in every bucket, so the sort stays stable.
    const std::size_t half = n / 2;
    counts.assign((static_cast<std::size_t>(passes) + 2) * buckets, 0);
    for (const Key& k : keys)
        for (int p = 0; p < passes; ++p) ++counts[p * buckets + ((k.head >> shifts[p]) & mask)];
    std::uint32_t* first = counts.data() + static_cast<std::size_t>(passes) * buckets;
    std::uint32_t* second = first + buckets;
    spare.resize(n);
    for (int p = 0; p < passes; ++p) {
        const int shift = shifts[p];
        std::fill(first, first + buckets, 0u);
        for (std::size_t i = 0; i < half; ++i) ++first[(keys[i].head >> shift) & mask];
        const std::uint32_t* total = counts.data() + p * buckets;
        std::uint32_t sum = 0;
        for (std::size_t v = 0; v < buckets; ++v) {
            second[v] = sum + first[v];
            first[v] = std::exchange(sum, sum + total[v]);
        }
        for (std::size_t i = 0; i < half; ++i) {
            const Key a = keys[i], b = keys[half + i];
            spare[first[(a.head >> shift) & mask]++] = a;
            spare[second[(b.head >> shift) & mask]++] = b;
        }
        if (n % 2 != 0) spare[second[(keys[n - 1].head >> shift) & mask]++] = keys[n - 1];
        keys.swap(spare);
    }
    auto full_less = [&](const Key& a, const Key& b) {
        const std::string_view x = text_at(a.index);
        const std::string_view y = text_at(b.index);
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
}

}  // namespace

void sort_bytewise(std::vector<std::string>& texts) {
    const std::size_t n = texts.size();
    std::vector<Key> keys(n), spare;
    std::vector<std::uint32_t> counts;
    for (std::size_t i = 0; i < n; ++i) keys[i] = Key{head_of(texts[i], texts[i].size()), static_cast<std::uint32_t>(i)};
    order_keys(keys, spare, counts, [&](std::uint32_t i) { return std::string_view(texts[i]); });
    std::vector<std::string> sorted;
    sorted.reserve(n);
    for (const Key& k : keys) sorted.push_back(std::move(texts[k.index]));
    texts = std::move(sorted);
}

void TextList::sort_bytewise() {
    const std::size_t n = spans_.size();
    keys_.resize(n);
    for (std::size_t i = 0; i < n; ++i)  // the texts that follow may be read too
        keys_[i] = Key{head_of((*this)[i], bytes_.size() - spans_[i].start), static_cast<std::uint32_t>(i)};
    order_keys(keys_, spare_keys_, counts_, [&](std::uint32_t i) { return (*this)[i]; });
    spare_spans_.resize(n);
    for (std::size_t i = 0; i < n; ++i) spare_spans_[i] = spans_[keys_[i].index];
    spans_.swap(spare_spans_);
}

}  // namespace kiv::text
