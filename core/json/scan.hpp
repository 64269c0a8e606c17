// Finding the bytes that end a run of plain string text (the quote, the backslash, control characters),
// eight bytes at a time: shared by the reader, which stops there, and the writer, which escapes there.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kiv::json {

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
