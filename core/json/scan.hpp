// Finding the bytes that end a run of plain string text (the quote, the backslash, control characters),
// sixteen or eight bytes at a time: shared by the reader, which stops there, and the writer, which escapes
// there. And the white space the readers pass over between tokens.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiv::json {

// JSON's insignificant white space: space, tab, line feed and carriage return.
inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Bytes below 0x20, '"' and '\\': the ones a string cannot hold as they stand.
inline bool is_string_stop(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

namespace scan_detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The high bit of each byte of `x` that is a stop byte. The lowest set bit is exact: a borrow only
// ever marks bytes above a real match.
inline std::uint64_t stop_bits(std::uint64_t x) {
    const std::uint64_t q = x ^ (kOnes * '"');
    const std::uint64_t b = x ^ (kOnes * '\\');
    return (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((x - kOnes * 0x20) & ~x)) & kHighs;
}

}  // namespace scan_detail

// The first stop byte in [p, end), or end. `high` collects the bits of every byte passed over, so that
// `high & 0x80` tells whether the run holds a byte above ASCII.
inline const char* find_string_stop(const char* p, const char* end, unsigned char& high) {
    using namespace scan_detail;
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor has the instructions for it (every x86-64 has).
    {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1F);
        unsigned seen = 0;
        while (end - p >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // A byte at most 0x1F is its own maximum with 0x1F.
            const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                               _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
            const unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(stops));
            const unsigned highs = static_cast<unsigned>(_mm_movemask_epi8(x));
            if (stop != 0) {
                const int bytes = std::countr_zero(stop);
                seen |= highs & ((1u << bytes) - 1);
                high |= static_cast<unsigned char>(seen != 0 ? 0x80 : 0);
                return p + bytes;
            }
            seen |= highs;
            p += 16;
        }
        high |= static_cast<unsigned char>(seen != 0 ? 0x80 : 0);
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t seen = 0;
        while (end - p >= 8) {
            std::uint64_t x;
            std::memcpy(&x, p, 8);
            if (const std::uint64_t stop = stop_bits(x); stop != 0) {
                const int bytes = std::countr_zero(stop) / 8;
                // The bytes before the stop only.
                if (bytes != 0) seen |= x & (~std::uint64_t{0} >> (64 - 8 * bytes));
                high |= static_cast<unsigned char>((seen & kHighs) != 0 ? 0x80 : 0);
                return p + bytes;
            }
            seen |= x;
            p += 8;
        }
        high |= static_cast<unsigned char>((seen & kHighs) != 0 ? 0x80 : 0);
    }
    while (p < end && !is_string_stop(static_cast<unsigned char>(*p))) high |= static_cast<unsigned char>(*p++);
    return p;
}

// The same, for a caller that does not need to know about bytes above ASCII.
inline const char* find_string_stop(const char* p, const char* end) {
    unsigned char ignored = 0;
    return find_string_stop(p, end, ignored);
}

}  // namespace kiv::json
