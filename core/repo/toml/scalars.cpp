#include "core/repo/toml/scalars.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/text/unicode.hpp"

namespace kiv::repo::toml {

namespace {

using Done = std::expected<void, KivError>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives a hex digit's value only when it is below `base`, else -1: '9' is refused in base 8 and
// 'a' in base 10.
int digit_value(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < base ? v : -1;
}

// --- Strings -------------------------------------------------------------------------------------------

// \uXXXX or \UXXXXXXXX, the cursor after the letter; `at` is the backslash.
Done append_unicode_escape(Cursor& c, int digits, std::size_t at, std::string& out) {
    std::uint32_t v = 0;
    // The cursor advances only after a good digit, so a bad or missing digit is reported at its
    // own position.
    for (int i = 0; i < digits; ++i, ++c.pos) {
        const int d = c.at_end() ? -1 : digit_value(c.peek(), 16);
        if (d < 0) return std::unexpected(c.fail(digits == 4 ? "expected four hexadecimal digits after \\u"
                                                              : "expected eight hexadecimal digits after \\U"));
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    // Values past U+10FFFF and the surrogate range D800-DFFF are not scalar values, so no UTF-8
    // can hold them; this error points back at the backslash.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return std::unexpected(c.fail_at(at, "the escape names no Unicode scalar value"));
    text::append_utf8(out, static_cast<char32_t>(v));
    return {};
}

// One escape of a basic string, the cursor on its backslash.
Done read_escape(Cursor& c, std::string& out) {
    const std::size_t at = c.pos;
    const char e = c.peek(1);
    // Steps over the backslash and its letter, clamped to the text's end; a backslash ending the
    // text saw NUL from peek(1) and falls to the default case.
    c.pos = std::min(c.pos + 2, c.src.size());
    switch (e) {
        case 'b': out += '\b'; return {};
        case 't': out += '\t'; return {};
        case 'n': out += '\n'; return {};
        case 'f': out += '\f'; return {};
        case 'r': out += '\r'; return {};
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case 'u': return append_unicode_escape(c, 4, at, out);
        case 'U': return append_unicode_escape(c, 8, at, out);
        default: return std::unexpected(c.fail_at(at, "invalid escape sequence"));
    }
}

// Names the byte by its high and low nibbles: byte 0x1B gives "the control character U+001B must
// be escaped".
std::string control_message(char ch) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(ch);
    std::string m = "the control character U+00";
    m += hex[b >> 4];
    m += hex[b & 15];
    m += " must be escaped";
    return m;
}

// A run of `quote` ending a multi-line string: three close it, and one or two more belong to the content.
// Fewer than three stay in the content. Returns whether the string ended.
std::expected<bool, KivError> take_quote_run(Cursor& c, char quote, std::string& out) {
    // Counts the quotes without moving the cursor; peek gives NUL past the end, which stops the
    // count.
    std::size_t n = 0;
    while (c.peek(n) == quote) ++n;
    if (n < 3) {
        out.append(n, quote);
        c.pos += n;
        return false;
    }
    // Three close the string and at most two more are content, so six quotes is an error, reported
    // at the sixth one (c.pos + 5).
    if (n > 5) return std::unexpected(c.fail_at(c.pos + 5, "too many quotation marks closing a multi-line string"));
    // With four quotes, one goes into the content and the last three end the string.
    out.append(n - 3, quote);
    c.pos += n;
    return true;
}

std::expected<std::string, KivError> read_basic(Cursor& c) {
    ++c.pos;
    std::string out;
    for (;;) {
        if (c.at_end()) return std::unexpected(c.fail("unterminated string"));
        const char ch = c.peek();
        if (ch == '"') {
            ++c.pos;
            return out;
        }
        if (ch == '\\') {
            if (auto e = read_escape(c, out); !e) return std::unexpected(std::move(e.error()));
            continue;
        }
        // A one-line string cannot span lines; escapes were handled above, so only a raw line
        // break reaches this check.
        if (ch == '\n' || ch == '\r') return std::unexpected(c.fail("unterminated string (a line break before its end)"));
        // Tab passes this test, so it is kept in the content as it is.
        if (is_forbidden_control(ch)) return std::unexpected(c.fail(control_message(ch)));
        out += ch;
        ++c.pos;
    }
}

std::expected<std::string, KivError> read_literal(Cursor& c) {
    ++c.pos;
    const std::size_t start = c.pos;
    for (;;) {
        if (c.at_end()) return std::unexpected(c.fail("unterminated string"));
        const char ch = c.peek();
        if (ch == '\'') {
            ++c.pos;
            // No escapes apply, so the content is the slice between the quotes; c.pos - 1 leaves
            // out the closing quote just passed.
            return std::string(c.src.substr(start, c.pos - 1 - start));
        }
        if (ch == '\n' || ch == '\r') return std::unexpected(c.fail("unterminated string (a line break before its end)"));
        if (is_forbidden_control(ch)) return std::unexpected(c.fail("a literal string cannot hold a control character"));
        ++c.pos;
    }
}

// A multi-line string of either kind, the cursor on its three quotes. Only a basic one (`quote` ") takes
// escapes, and there a backslash ending its line trims every blank and line break after it.
std::expected<std::string, KivError> read_multi_line(Cursor& c, char quote) {
    const bool basic = quote == '"';
    c.pos += 3;
    // A line break right after the opening quotes is not part of the content.
    c.take_newline();
    std::string out;
    for (;;) {
        if (c.at_end()) return std::unexpected(c.fail("unterminated multi-line string"));
        const char ch = c.peek();
        if (ch == quote) {
            auto ended = take_quote_run(c, quote, out);
            if (!ended) return std::unexpected(std::move(ended.error()));
            if (*ended) return out;
            continue;
        }
        if (basic && ch == '\\') {
            // A look-ahead cursor tests whether only blanks stand between the backslash and a line
            // break, so an ordinary escape is still read from the backslash's own position.
            Cursor after{c.src, c.pos + 1};
            after.skip_blanks();
            if (after.take_newline()) {
                c.pos = after.pos;
                // Blanks and line breaks are skipped in turn until a line holds something else;
                // skip_blanks runs first in each round, so leading blanks on that line go too.
                for (;;) {
                    c.skip_blanks();
                    if (!c.take_newline()) break;
                }
                continue;
            }
            if (auto e = read_escape(c, out); !e) return std::unexpected(std::move(e.error()));
            continue;
        }
        // LF and CRLF both become a single line feed in the content.
        if (c.take_newline()) {
            out += '\n';
            continue;
        }
        if (is_forbidden_control(ch))
            return std::unexpected(c.fail(basic ? control_message(ch) : "a literal string cannot hold a control character"));
        out += ch;
        ++c.pos;
    }
}

// --- Numbers and date-times ----------------------------------------------------------------------------

bool is_token_char(char c) {
    // The characters a bare value may hold; a space ends the token, which is why read_bare_value
    // handles a date and time separated by a space on its own.
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '+' || c == '-' ||
           c == '.' || c == ':';
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// The caller must already have checked that both positions hold digits.
int two_digits(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// Digits of `base`, an underscore only between two digits.
bool well_formed(std::string_view s, int base) {
    // Refuses empty text, an underscore at either end and doubled underscores: "1_000" passes;
    // "_1", "1_" and "1__0" fail.
    if (s.empty() || s.front() == '_' || s.back() == '_' || s.find("__") != std::string_view::npos) return false;
    for (char c : s)
        if (c != '_' && digit_value(c, base) < 0) return false;
    return true;
}

// Whether the value of well-formed digits is at most `limit`.
bool at_most(std::string_view s, int base, std::uint64_t limit) {
    const auto b = static_cast<std::uint64_t>(base);
    std::uint64_t v = 0;
    for (char c : s) {
        if (c == '_') continue;
        const auto d = static_cast<std::uint64_t>(digit_value(c, base));
        // Tests v*b+d > limit without overflow, by integer division. In base 10 with the int64
        // maximum 9223372036854775807, v=922337203685477580 and d=8 give (limit-8)/10 =
        // 922337203685477579, which is less than v, so the value is refused.
        if (v > (limit - d) / b) return false;
        v = v * b + d;
    }
    return true;
}

constexpr std::string_view kNotANumber = "invalid value (not a number, boolean or date)";
constexpr std::string_view kOutOfRange = "integer out of range (64 bits, signed)";

// Why `t` is not an integer or float of TOML, or empty when it is one.
std::string_view number_problem(std::string_view t) {
    const bool negative = t.starts_with('-');
    const bool signed_ = negative || t.starts_with('+');
    const std::string_view body = signed_ ? t.substr(1) : t;
    constexpr std::uint64_t max_positive = std::numeric_limits<std::int64_t>::max();
    // Prefixed integers (0x, 0o, 0b) take no sign and are checked only against the largest
    // positive int64.
    if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
        const int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
        const std::string_view digits = body.substr(2);
        if (signed_ || !well_formed(digits, base)) return kNotANumber;
        return at_most(digits, base, max_positive) ? std::string_view() : kOutOfRange;
    }
    // The integer part ends at the first dot or exponent letter, and it must be well-formed
    // decimal with no leading zero: "0" and "0.5" pass, "01" fails.
    const std::size_t int_end = body.find_first_of(".eE");
    const std::string_view int_part = body.substr(0, int_end);
    if (!well_formed(int_part, 10)) return kNotANumber;
    if (int_part.size() > 1 && int_part[0] == '0') return kNotANumber;  // no leading zeros
    if (int_end == std::string_view::npos)
        return at_most(int_part, 10, max_positive + (negative ? 1 : 0)) ? std::string_view() : kOutOfRange;
    std::string_view rest = body.substr(int_end);
    if (rest.starts_with('.')) {
        const std::size_t frac_end = rest.find_first_of("eE");
        // The fraction is the text between the dot and any exponent letter; an empty fraction, as
        // in "1.", fails well_formed.
        if (!well_formed(rest.substr(1, frac_end == std::string_view::npos ? std::string_view::npos : frac_end - 1), 10))
            return kNotANumber;
        if (frac_end == std::string_view::npos) return {};
        rest = rest.substr(frac_end);
    }
    // rest now starts with e or E, either right after the integer part or after a fraction. One
    // sign may follow it, then well-formed decimal digits, where leading zeros are accepted; "1e"
    // fails because nothing follows.
    rest.remove_prefix(1);  // the e or E
    if (rest.starts_with('+') || rest.starts_with('-')) rest.remove_prefix(1);
    return well_formed(rest, 10) ? std::string_view() : kNotANumber;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// YYYY-MM-DD naming a day of the calendar.
bool valid_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !all_digits(s.substr(0, 4)) || !all_digits(s.substr(5, 2)) ||
        !all_digits(s.substr(8, 2)))
        return false;
    // The year is built from two pairs of digits: "1979" gives 19 * 100 + 79.
    const int year = two_digits(s, 0) * 100 + two_digits(s, 2);
    const int month = two_digits(s, 5);
    const int day = two_digits(s, 8);
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    // February gains a day in a leap year: 2024-02-29 passes, while 2023-02-29 and 1900-02-29
    // fail.
    return day <= days[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
}

// HH:MM:SS with an optional fraction of one or more digits. A leap second (60) is refused, as TOML readers
// commonly do: whether one fell at that moment cannot be told from the text.
bool valid_time(std::string_view s) {
    if (s.size() < 8 || s[2] != ':' || s[5] != ':' || !all_digits(s.substr(0, 2)) || !all_digits(s.substr(3, 2)) ||
        !all_digits(s.substr(6, 2)))
        return false;
    if (two_digits(s, 0) > 23 || two_digits(s, 3) > 59 || two_digits(s, 6) > 59) return false;
    if (s.size() == 8) return true;
    // A fraction needs a dot and at least one digit, so "07:32:00." fails; any number of fraction
    // digits is accepted.
    return s[8] == '.' && s.size() > 9 && all_digits(s.substr(9));
}

// A time followed by an optional offset: Z, z, or a sign with HH:MM.
bool valid_time_with_offset(std::string_view s) {
    // The time part holds none of Z, z, + or -, so the first of them starts the offset:
    // "07:32:00-07:00" splits into "07:32:00" and "-07:00".
    const std::size_t at = s.find_first_of("Zz+-");
    if (at == std::string_view::npos) return valid_time(s);
    if (!valid_time(s.substr(0, at))) return false;
    const std::string_view offset = s.substr(at);
    if (offset == "Z" || offset == "z") return true;
    return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':' &&
           all_digits(offset.substr(1, 2)) && all_digits(offset.substr(4)) &&
           two_digits(offset, 1) <= 23 && two_digits(offset, 4) <= 59;
}

}  // namespace

void Cursor::skip_blanks() {
    while (pos < src.size() && (src[pos] == ' ' || src[pos] == '\t')) ++pos;
}

bool Cursor::take_newline() {
    // Takes LF or CRLF only; a lone CR stays in place and returns false.
    if (peek() == '\n') {
        ++pos;
        return true;
    }
    if (peek() == '\r' && peek(1) == '\n') {
        pos += 2;
        return true;
    }
    return false;
}

// The line is one plus the number of line feeds before `at`. The column counts characters from the
// last line feed, so a position after a two-byte "é" at the start of a line is column 2.
KivError Cursor::fail_at(std::size_t at, std::string_view what) const {
    const std::string_view before = src.substr(0, at);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t from = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    const std::size_t column = text::count_chars(before.substr(from)) + 1;
    return KivError::vcs("TOML parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
                         ": " + std::string(what));
}

bool is_forbidden_control(char c) {
    const auto b = static_cast<unsigned char>(c);
    // Tab (0x09) is the one control byte below 0x20 that is allowed; bytes from 0x80 up pass,
    // since the text is valid UTF-8.
    return (b < 0x20 && b != '\t') || b == 0x7F;
}

bool is_bare_key_char(char c) { return text::is_ascii_word(std::string_view(&c, 1)); }

std::expected<std::string, KivError> read_string(Cursor& c, bool allow_multi_line) {
    if (c.peek() == '"') {
        // With allow_multi_line false, three quotes read as an empty basic string, leaving the
        // third quote to the caller.
        if (allow_multi_line && c.looking_at("\"\"\"")) return read_multi_line(c, '"');
        return read_basic(c);
    }
    if (allow_multi_line && c.looking_at("'''")) return read_multi_line(c, '\'');
    return read_literal(c);
}

std::expected<void, KivError> read_bare_value(Cursor& c) {
    const std::size_t start = c.pos;
    while (!c.at_end() && is_token_char(c.peek())) ++c.pos;
    const std::string_view token = c.src.substr(start, c.pos - start);
    if (token.empty()) return std::unexpected(c.fail("expected a value"));
    if (token == "true" || token == "false") return {};
    // These are the special floats, with or without a sign.
    for (std::string_view special : {"inf", "nan", "+inf", "+nan", "-inf", "-nan"})
        if (token == special) return {};

    // Four digits and a dash mark a date, so "1234-5" fails as an invalid date rather than as a
    // number.
    const bool date_like = token.size() >= 5 && all_digits(token.substr(0, 4)) && token[4] == '-';
    if (date_like) {
        // min guards tokens shorter than ten characters, which valid_date then refuses on their
        // length.
        if (!valid_date(token.substr(0, std::min<std::size_t>(token.size(), 10))))
            return std::unexpected(c.fail_at(start, "invalid date"));
        if (token.size() == 10) {
            // A space may stand between the date and the time ("1979-05-27 07:32:00").
            if (c.peek() == ' ' && is_digit(c.peek(1)) && is_digit(c.peek(2)) && c.peek(3) == ':') {
                // Skips the space; the time token is then gathered from there, with an optional
                // offset.
                const std::size_t time_start = ++c.pos;
                while (!c.at_end() && is_token_char(c.peek())) ++c.pos;
                if (!valid_time_with_offset(c.src.substr(time_start, c.pos - time_start)))
                    return std::unexpected(c.fail_at(time_start, "invalid time"));
            }
            return {};
        }
        // A longer token needs T or t at position 10 and then a time with an optional offset:
        // "1979-05-27T07:32:00Z" passes, while "1979-05-27T" fails on its empty time.
        if ((token[10] != 'T' && token[10] != 't') || !valid_time_with_offset(token.substr(11)))
            return std::unexpected(c.fail_at(start, "invalid date-time"));
        return {};
    }
    // Two digits and a colon start a local time, which takes no offset.
    if (token.size() >= 3 && is_digit(token[0]) && is_digit(token[1]) && token[2] == ':') {
        if (!valid_time(token)) return std::unexpected(c.fail_at(start, "invalid time"));
        return {};
    }
    // Any other token must be an integer or float; number_problem's message becomes the error at
    // the token's start.
    if (const std::string_view problem = number_problem(token); !problem.empty())
        return std::unexpected(c.fail_at(start, problem));
    return {};
}

}  // namespace kiv::repo::toml
