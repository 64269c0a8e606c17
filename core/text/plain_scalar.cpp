/*
 * Resolves a plain scalar to null, bool, integer, float or text. resolve_plain settles most texts
 * by their first character, then tries the null words, the bool words, integer_scalar and
 * float_scalar in that order, leaving a text when none matches. Integers are read, with optional
 * 0x, 0o and 0b prefixes, into a 128-bit accumulator under a bound per target range: those within
 * 64 bits become UInt or NegInt, and wider ones up to 128 bits are kept as decimal text.
 * plain_needs_quotes runs the same resolution to tell whether a text would read back as something
 * else.
 */
#include "core/text/plain_scalar.hpp"

#include <cmath>
#include <utility>

#include "core/text/number_text.hpp"

namespace kiv::text {

namespace {

using u128 = unsigned __int128;

constexpr u128 kU64Max = UINT64_MAX;
constexpr u128 kI64MaxPos = INT64_MAX;
// A negative value may reach one past INT64_MAX in magnitude, so "-9223372036854775808" parses;
// the 128-bit bounds below mirror this.
constexpr u128 kI64MaxNeg = static_cast<u128>(INT64_MAX) + 1;
constexpr u128 kU128Max = ~static_cast<u128>(0);
constexpr u128 kI128MaxPos = kU128Max >> 1;
constexpr u128 kI128MaxNeg = kI128MaxPos + 1;

std::string decimal(u128 v, bool negative = false) {
    char buf[48];
    std::size_t i = sizeof buf;
    // Digits are written from the end of the buffer backwards; 48 bytes hold the 39 digits of the
    // largest u128 and a sign.
    do {
        buf[--i] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    if (negative) buf[--i] = '-';
    return std::string(buf + i, sizeof buf - i);
}

bool starts_with_sign(std::string_view s) { return !s.empty() && (s[0] == '+' || s[0] == '-'); }

// A leading zero followed by more digits ("007", "-0123"): neither an integer nor a float, a text.
bool digits_but_not_number(std::string_view s) {
    if (starts_with_sign(s)) s.remove_prefix(1);
    // "0" alone passes as a number; only a zero followed by more characters that are all digits is
    // refused, so "0x1F" is not caught here.
    if (s.size() <= 1 || s[0] != '0') return false;
    for (char c : s.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<u128> parse_digits(std::string_view s, unsigned radix, u128 max) {
    if (s.empty()) return std::nullopt;
    u128 acc = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'z') d = static_cast<unsigned>(c - 'a') + 10;
        else if (c >= 'A' && c <= 'Z') d = static_cast<unsigned>(c - 'A') + 10;
        else return std::nullopt;
        if (d >= radix) return std::nullopt;
        // acc * radix + d stays within max exactly when acc <= (max - d) / radix, tested before
        // multiplying so the accumulator never wraps. Example: max 255, radix 10, acc 25, d 6: 249
        // / 10 = 24 < 25, so 256 is refused.
        if (acc > (max - d) / radix) return std::nullopt;
        acc = acc * radix + d;
    }
    return acc;
}

struct SignedMagnitude {
    bool negative;
    u128 magnitude;
};

// Digits with an optional leading "+" or "-"; `max_neg` bounds the magnitude of a negative value.
std::optional<SignedMagnitude> radix_signed(std::string_view s, unsigned radix, u128 max_pos, u128 max_neg) {
    bool neg = false;
    if (starts_with_sign(s)) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    auto v = parse_digits(s, radix, neg ? max_neg : max_pos);
    if (!v) return std::nullopt;
    // "-0" is reported as not negative, so integer_scalar stores it as UInt 0.
    return SignedMagnitude{neg && *v != 0, *v};
}

std::optional<u128> parse_unsigned(std::string_view scalar, u128 max) {
    std::string_view unpositive = scalar;
    if (!unpositive.empty() && unpositive[0] == '+') {
        unpositive.remove_prefix(1);
        // At most one leading '+': "+-5" and "++5" are refused.
        if (starts_with_sign(unpositive)) return std::nullopt;
    }
    static constexpr std::pair<std::string_view, unsigned> prefixes[] = {{"0x", 16}, {"0o", 8}, {"0b", 2}};
    for (auto [prefix, radix] : prefixes) {
        if (unpositive.starts_with(prefix)) {
            std::string_view rest = unpositive.substr(2);
            if (starts_with_sign(rest)) return std::nullopt;
            // Digits invalid for the prefix fall through to the decimal parse, which then refuses
            // the prefix letter.
            if (auto v = parse_digits(rest, radix, max)) return v;
        }
    }
    if (starts_with_sign(unpositive)) return std::nullopt;
    // Tested on the scalar with its '+', so "+007" is refused too.
    if (digits_but_not_number(scalar)) return std::nullopt;
    return parse_digits(unpositive, 10, max);
}

std::optional<SignedMagnitude> parse_negative(std::string_view scalar, u128 max_pos, u128 max_neg) {
    static constexpr std::pair<std::string_view, unsigned> prefixes[] = {{"-0x", 16}, {"-0o", 8}, {"-0b", 2}};
    for (auto [prefix, radix] : prefixes) {
        if (scalar.starts_with(prefix)) {
            if (auto v = parse_digits(scalar.substr(3), radix, max_neg)) return SignedMagnitude{*v != 0, *v};
        }
    }
    if (digits_but_not_number(scalar)) return std::nullopt;
    return radix_signed(scalar, 10, max_pos, max_neg);
}

// Decimal float syntax: digits, an optional fraction, an optional exponent; at least one digit.
bool float_syntax(std::string_view s) {
    // Digits are counted on both sides of the point, so "5." and ".5" pass, while "." and "1e"
    // fail.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

}  // namespace

bool is_null_word(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> bool_word(std::string_view s) {
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    return std::nullopt;
}

std::optional<PlainScalar> integer_scalar(std::string_view v) {
    PlainScalar s;
    // Tried from the narrowest range out: "-9223372036854775808" fails the unsigned try but fits
    // kI64MaxNeg and becomes NegInt; "18446744073709551616" fits neither 64-bit range and becomes
    // BigUInt text.
    if (auto u = parse_unsigned(v, kU64Max)) {
        s.kind = PlainScalar::Kind::UInt;
        s.u = static_cast<std::uint64_t>(*u);
        return s;
    }
    if (auto n = parse_negative(v, kI64MaxPos, kI64MaxNeg)) {
        if (!n->negative) {
            s.kind = PlainScalar::Kind::UInt;
            s.u = static_cast<std::uint64_t>(n->magnitude);
        } else {
            s.kind = PlainScalar::Kind::NegInt;
            // Negating kI64MaxNeg as int64 would overflow, so that magnitude maps straight to
            // INT64_MIN.
            s.i = n->magnitude == kI64MaxNeg ? INT64_MIN : -static_cast<std::int64_t>(n->magnitude);
        }
        return s;
    }
    if (auto u = parse_unsigned(v, kU128Max)) {
        s.kind = PlainScalar::Kind::BigUInt;
        s.big = decimal(*u);
        return s;
    }
    if (auto n = parse_negative(v, kI128MaxPos, kI128MaxNeg)) {
        s.kind = n->negative ? PlainScalar::Kind::BigNegInt : PlainScalar::Kind::BigUInt;
        s.big = decimal(n->magnitude, n->negative);
        return s;
    }
    return std::nullopt;
}

std::optional<double> float_scalar(std::string_view scalar) {
    std::string_view unpositive = scalar;
    if (!unpositive.empty() && unpositive[0] == '+') {
        unpositive.remove_prefix(1);
        if (starts_with_sign(unpositive)) return std::nullopt;
    }
    // ".inf" may carry a '+', "-.inf" is matched on the whole scalar, and ".nan" takes no sign at
    // all.
    if (unpositive == ".inf" || unpositive == ".Inf" || unpositive == ".INF") return HUGE_VAL;
    if (scalar == "-.inf" || scalar == "-.Inf" || scalar == "-.INF") return -HUGE_VAL;
    if (scalar == ".nan" || scalar == ".NaN" || scalar == ".NAN") return std::nan("");
    if (!float_syntax(unpositive)) return std::nullopt;
    // A literal too large for a double is not a number here but a text.
    return decimal_value(unpositive);
}

PlainScalar resolve_plain(std::string_view v) {
    PlainScalar s;
    if (!v.empty()) {
        // Most texts start with a character that none of the forms below can start with.
        const char c = v[0];
        // Digits, signs and '.' can start numbers and .inf/.nan; '~', n and N can start the null
        // words; t, T, f and F can start the bool words.
        const bool maybe = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '~' || c == 'n' ||
                           c == 'N' || c == 't' || c == 'T' || c == 'f' || c == 'F';
        if (!maybe) return s;
    }
    if (v.empty() || is_null_word(v)) {
        s.kind = PlainScalar::Kind::Null;
        return s;
    }
    if (auto b = bool_word(v)) {
        s.kind = PlainScalar::Kind::Bool;
        s.b = *b;
        return s;
    }
    if (auto i = integer_scalar(v)) return std::move(*i);
    // "007" fits float syntax, but a leading zero keeps it a text rather than a float.
    if (!digits_but_not_number(v)) {
        if (auto f = float_scalar(v)) {
            s.kind = PlainScalar::Kind::Float;
            s.f = *f;
            return s;
        }
    }
    return s;
}

bool plain_needs_quotes(std::string_view text) {
    // Anything that would not read back as a text needs quotes, and so do leading-zero digits such
    // as "007".
    return resolve_plain(text).kind != PlainScalar::Kind::String || digits_but_not_number(text);
}

}  // namespace kiv::text
