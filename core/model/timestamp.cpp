#include "core/model/timestamp.hpp"

#include <chrono>
#include <charconv>

namespace kiv::model {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// The widest signed year read: six digits.
constexpr std::int64_t kMaxSignedYear = 999'999;

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year the 64-bit range holds here).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

void put2(std::string& out, unsigned v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

void put_digits(std::string& out, std::uint32_t v, int width) {
    char buf[10];
    for (int i = width - 1; i >= 0; --i) {
        buf[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    out.append(buf, static_cast<std::size_t>(width));
}

// Years 0 to 9999 as four digits; others with an explicit sign and at least four digits, as ISO 8601
// asks for expanded years.
void put_year(std::string& out, std::int64_t year) {
    if (year >= 0 && year <= 9999) {
        put_digits(out, static_cast<std::uint32_t>(year), 4);
        return;
    }
    out.push_back(year < 0 ? '-' : '+');
    const std::uint64_t mag = year < 0 ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mag);
    (void)ec;
    for (auto n = end - buf; n < 4; ++n) out.push_back('0');
    out.append(buf, end);
}

std::string format_with(const Timestamp& t, std::string_view zone) {
    // A leap second is held as the second before it with a further whole second of nanoseconds.
    const bool leap = t.nanos >= 1'000'000'000;
    std::int64_t days = t.seconds / kSecondsPerDay;
    std::int64_t secs = t.seconds % kSecondsPerDay;
    if (secs < 0) {
        secs += kSecondsPerDay;
        days -= 1;
    }
    const Civil c = civil_from_days(days);
    std::string out;
    out.reserve(40);
    put_year(out, c.year);
    out.push_back('-');
    put2(out, c.month);
    out.push_back('-');
    put2(out, c.day);
    out.push_back('T');
    put2(out, static_cast<unsigned>(secs / 3600));
    out.push_back(':');
    put2(out, static_cast<unsigned>(secs / 60 % 60));
    out.push_back(':');
    put2(out, static_cast<unsigned>(secs % 60) + (leap ? 1 : 0));
    // The fewest of 3, 6 or 9 digits that show the fraction exactly; none when it is zero.
    const std::uint32_t n = t.nanos % 1'000'000'000;
    if (n != 0) {
        out.push_back('.');
        if (n % 1'000'000 == 0) put_digits(out, n / 1'000'000, 3);
        else if (n % 1'000 == 0) put_digits(out, n / 1'000, 6);
        else put_digits(out, n, 9);
    }
    out.append(zone);
    return out;
}

const std::string kInvalid = "input contains invalid characters";
const std::string kTooShort = "premature end of input";
const std::string kTooLong = "trailing input";
const std::string kOutOfRange = "input is out of range";

// A small cursor over the text; every step reports the date-time messages.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    void advance() { ++i_; }

    // Exactly `width` decimal digits.
    std::expected<unsigned, std::string> digits(int width) {
        unsigned v = 0;
        for (int k = 0; k < width; ++k) {
            if (at_end()) return std::unexpected(kTooShort);
            const char c = s_[i_];
            if (c < '0' || c > '9') return std::unexpected(kInvalid);
            v = v * 10 + static_cast<unsigned>(c - '0');
            ++i_;
        }
        return v;
    }

    std::expected<void, std::string> literal(char want) {
        if (at_end()) return std::unexpected(kTooShort);
        if (s_[i_] != want) return std::unexpected(kInvalid);
        ++i_;
        return {};
    }

    // One or more digits after the point: the first nine give the nanoseconds, further ones are dropped.
    std::expected<std::uint32_t, std::string> fraction() {
        if (at_end()) return std::unexpected(kTooShort);
        if (s_[i_] < '0' || s_[i_] > '9') return std::unexpected(kInvalid);
        std::uint32_t v = 0;
        int n = 0;
        while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') {
            if (n < 9) {
                v = v * 10 + static_cast<std::uint32_t>(s_[i_] - '0');
                ++n;
            }
            ++i_;
        }
        for (; n < 9; ++n) v *= 10;
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

#define KIV_TRY_ASSIGN(var, expr)                                  \
    auto var##_r = (expr);                                         \
    if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
    auto var = *var##_r

#define KIV_TRY(expr)                                              \
    do {                                                           \
        auto r_ = (expr);                                          \
        if (!r_) return std::unexpected(std::move(r_.error()));    \
    } while (0)

}  // namespace

Timestamp now_utc() {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t rem = ns % 1'000'000'000;
    if (rem < 0) {
        rem += 1'000'000'000;
        secs -= 1;
    }
    return Timestamp{secs, static_cast<std::uint32_t>(rem)};
}

std::string format_rfc3339_z(const Timestamp& t) { return format_with(t, "Z"); }

std::string format_rfc3339_offset(const Timestamp& t) { return format_with(t, "+00:00"); }

// Accepts full-date, "T" (or "t" or a space), partial-time with an optional fraction of any length (digits
// past the ninth are dropped), then "Z", "z" or a numeric offset "+hh:mm" / "-hh:mm" with hh up to 23.
// Fields are range-checked as soon as they are read; the day against its month at the end. A leap second
// (second 60, which RFC 3339 allows) is kept as second 59 plus a whole extra second of nanoseconds, so it
// is written back as second 60 and hashed as written.
std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text) {
    Scanner sc(text);
    // An offset can move an instant just outside years 0 to 9999; the writer then spells the year with a sign,
    // so that form is read back (only for such years) and a manifest written that way stays readable.
    std::int64_t year = 0;
    if (!sc.at_end() && (sc.peek() == '+' || sc.peek() == '-')) {
        const bool negative = sc.peek() == '-';
        sc.advance();
        KIV_TRY_ASSIGN(head, sc.digits(4));
        std::int64_t magnitude = head;
        while (!sc.at_end() && sc.peek() >= '0' && sc.peek() <= '9' && magnitude * 10 <= kMaxSignedYear) {
            magnitude = magnitude * 10 + (sc.peek() - '0');
            sc.advance();
        }
        year = negative ? -magnitude : magnitude;
        if (year >= 0 && year <= 9999) return std::unexpected(kInvalid);
    } else {
        KIV_TRY_ASSIGN(plain_year, sc.digits(4));
        year = plain_year;
    }
    KIV_TRY(sc.literal('-'));
    KIV_TRY_ASSIGN(month, sc.digits(2));
    if (month < 1 || month > 12) return std::unexpected(kOutOfRange);
    KIV_TRY(sc.literal('-'));
    KIV_TRY_ASSIGN(day, sc.digits(2));
    if (day < 1 || day > 31) return std::unexpected(kOutOfRange);
    if (sc.at_end()) return std::unexpected(kTooShort);
    if (const char c = sc.peek(); c == 'T' || c == 't' || c == ' ') sc.advance();
    else return std::unexpected(kInvalid);
    KIV_TRY_ASSIGN(hour, sc.digits(2));
    if (hour > 23) return std::unexpected(kOutOfRange);
    KIV_TRY(sc.literal(':'));
    KIV_TRY_ASSIGN(minute, sc.digits(2));
    if (minute > 59) return std::unexpected(kOutOfRange);
    KIV_TRY(sc.literal(':'));
    KIV_TRY_ASSIGN(second, sc.digits(2));
    if (second > 60) return std::unexpected(kOutOfRange);
    std::uint32_t nanos = 0;
    if (!sc.at_end() && sc.peek() == '.') {
        sc.advance();
        KIV_TRY_ASSIGN(f, sc.fraction());
        nanos = f;
    }
    if (second == 60) {
        second = 59;
        nanos += 1'000'000'000;
    }
    if (sc.at_end()) return std::unexpected(kTooShort);
    std::int64_t offset = 0;
    const char z = sc.peek();
    if (z == 'Z' || z == 'z') {
        sc.advance();
    } else if (z == '+' || z == '-') {
        sc.advance();
        KIV_TRY_ASSIGN(oh, sc.digits(2));
        KIV_TRY(sc.literal(':'));
        KIV_TRY_ASSIGN(om, sc.digits(2));
        if (oh > 23 || om > 59) return std::unexpected(kOutOfRange);
        offset = (static_cast<std::int64_t>(oh) * 60 + om) * 60;
        if (z == '-') offset = -offset;
    } else {
        return std::unexpected(kInvalid);
    }
    if (!sc.at_end()) return std::unexpected(kTooLong);
    if (day > days_in_month(year, month)) return std::unexpected(kOutOfRange);
    const std::int64_t local = days_from_civil(year, month, day) * kSecondsPerDay +
                               static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second;
    const std::int64_t utc = local - offset;
    // An offset can also carry a signed year past the widest one read; its text would not read back.
    const std::int64_t utc_days = utc / kSecondsPerDay - (utc % kSecondsPerDay < 0 ? 1 : 0);
    const std::int64_t utc_year = civil_from_days(utc_days).year;
    if (utc_year > kMaxSignedYear || utc_year < -kMaxSignedYear) return std::unexpected(kOutOfRange);
    return Timestamp{utc, nanos};
}

}  // namespace kiv::model
