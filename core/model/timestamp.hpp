// UTC instants with nanoseconds, and their RFC 3339 text forms (commit timestamps, provenance created_at).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kiv::model {

struct Timestamp {
    std::int64_t seconds = 0;     // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;      // 0 to 999,999,999; up to 1,999,999,999 within a leap second
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// The current time.
Timestamp now_utc();

// "2024-05-01T12:00:00.500Z": the fraction left out when zero, otherwise 3, 6 or 9 digits (the fewest that
// show it exactly).
std::string format_rfc3339_z(const Timestamp& t);
// The same with "+00:00" in place of "Z" (the form commit identifiers hash).
std::string format_rfc3339_offset(const Timestamp& t);

// Reads an RFC 3339 date-time with "Z" or a numeric offset, converted to UTC, nanoseconds kept. The error
// is one of the date-time parser's messages ("input contains invalid characters", "premature end of
// input", "trailing input", "input is out of range", ...).
std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

}  // namespace kiv::model
