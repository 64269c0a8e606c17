/*
 * Turns finite doubles into text and decimal literals back into doubles. append_float takes the
 * shortest round-trip digits and decimal power from shortest_digits, then writes them plainly or
 * as d.ddde±x according to the layout and that power. float_in_message adds the non-finite values.
 * decimal_value first works out a literal's decimal magnitude, so far-out exponents are settled
 * before parsing.
 */
#include "core/text/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kiv::text {

void shortest_digits(double d, std::string& digits, int& p) {
    // Scientific form "d.ddde[+-]XX" with the fewest digits that read back as d.
    char buf[64];
    // Scientific to_chars without a precision writes the shortest digits that round-trip; the
    // magnitude is used because append_float writes the sign itself.
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = sci.find('e');
    digits.clear();
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp10 = 0;
    // from_chars takes no '+', so it is stepped over. Example: 1.25e+02 gives digits 125, exp10 2
    // and p 3, since 1.25e2 = 0.125 * 10^3.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
    p = exp10 + 1;
}

namespace {

void append_uint(std::string& out, unsigned v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// The digits written out in full, without exponent: "0.001", "1200.0", "12.5".
void append_plain_digits(std::string& out, const std::string& digits, int p) {
    int n = static_cast<int>(digits.size());
    // Example: digits 1 with p -2 give "0.", two zeros, then "1": 0.001.
    if (p <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-p), '0');
        out += digits;
    } else if (n <= p) {
        out += digits;
        out.append(static_cast<std::size_t>(p - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(p));
        out += '.';
        out.append(digits, static_cast<std::size_t>(p));
    }
}

}  // namespace

void append_float(std::string& out, double d, FloatLayout layout) {
    if (d == 0.0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    if (std::signbit(d)) out += '-';
    std::string digits;
    int p = 0;
    shortest_digits(d, digits, p);
    // Plain is used for p from -4 to 16, that is from 1e-5 up to below 1e16: 9.5e15 has p 16,
    // while 1e16 has p 17 and takes the exponent.
    if (layout == FloatLayout::Plain || (p > -5 && p <= 16)) {
        append_plain_digits(out, digits, p);
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    // d.ddd is 0.dddd times 10, so its exponent is p - 1: 1.5e-7 has p -6 and x -7.
    int x = p - 1;
    if (x < 0) {
        out += '-';
        x = -x;
    } else if (layout == FloatLayout::Json) {
        out += '+';
    }
    append_uint(out, static_cast<unsigned>(x));
}

std::string float_in_message(double d) {
    // Non-finite values are named here, since append_float takes only finite ones.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    std::string out;
    append_float(out, d, FloatLayout::Plain);
    return out;
}

std::optional<double> decimal_value(std::string_view literal) {
    std::string_view s = literal;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    const double zero = negative ? -0.0 : 0.0;
    // The decimal magnitude: where the first non-zero digit stands relative to the point, plus the
    // exponent (saturated: an exponent of any length is read).
    std::size_t mantissa_end = s.find_first_of("eE");
    if (mantissa_end == std::string_view::npos) mantissa_end = s.size();
    std::string_view mantissa = s.substr(0, mantissa_end);
    std::size_t point = mantissa.find('.');
    if (point == std::string_view::npos) point = mantissa.size();
    std::int64_t lead = 0;
    bool nonzero = false;
    // lead is the power for 0.d...: in "123.4" the first non-zero digit is at k 0 with point 3, so
    // lead 3; in "0.005" it is at k 4 with point 1, so lead -2 (0.5e-2).
    for (std::size_t k = 0; k < mantissa.size(); ++k) {
        if (mantissa[k] == '.' || mantissa[k] == '0') continue;
        lead = k < point ? static_cast<std::int64_t>(point - k) : -static_cast<std::int64_t>(k - point - 1);
        nonzero = true;
        break;
    }
    if (!nonzero) return zero;
    std::int64_t exp10 = 0;
    if (mantissa_end < s.size()) {
        std::string_view e = s.substr(mantissa_end + 1);
        bool eneg = !e.empty() && e[0] == '-';
        if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
        for (char c : e)
            if (exp10 < 1000000000) exp10 = exp10 * 10 + (c - '0');
        if (eneg) exp10 = -exp10;
    }
    // 0.d... * 10^(lead + exp10): past 10^309 nothing fits, below 10^-400 nothing is left.
    const std::int64_t magnitude = lead + exp10;
    if (magnitude > 400) return std::nullopt;
    if (magnitude < -400) return zero;
    double d = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    // Near the limits the parse decides: an out-of-range or infinite result is too large when the
    // magnitude is positive, and otherwise an underflow read as a signed zero.
    if (r.ec == std::errc::result_out_of_range || std::isinf(d)) {
        if (magnitude > 0) return std::nullopt;
        return zero;
    }
    return negative ? -d : d;
}

}  // namespace kiv::text
