/*
 * Splits a millisecond count into hours, minutes, seconds and milliseconds by repeated division,
 * skipping units that come to zero.
 */
#include "core/repo/server/short_duration.hpp"

#include <cstdint>

namespace kiv::repo::server {

std::string short_duration(std::chrono::milliseconds d) {
    if (d.count() <= 0) return "0s";
    std::int64_t ms = d.count();
    struct Unit {
        std::int64_t size;
        const char* suffix;
    };
    static constexpr Unit units[] = {{3'600'000, "h"}, {60'000, "m"}, {1'000, "s"}, {1, "ms"}};
    std::string out;
    // Each remainder passes to the next unit: 90,250 ms gives 0 hours (skipped), 1m, 30s and
    // 250ms, so "1m 30s 250ms".
    for (const auto& u : units) {
        std::int64_t n = ms / u.size;
        ms %= u.size;
        if (n == 0) continue;
        if (!out.empty()) out += ' ';
        out += std::to_string(n);
        out += u.suffix;
    }
    return out;
}

}  // namespace kiv::repo::server
