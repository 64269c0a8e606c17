/*
 * Decodes UTF-8 one sequence at a time with decode_one, and every other routine here walks its
 * input by the `length` that call returns, so a well-formed character and an ill-formed unit each
 * advance one step. Trimming, validation, lossy decoding and counting build on that walk. For
 * quoting, prints_in_message decides whether a character shows as itself, append_escaped writes
 * one character, and quote applies both to a whole text. debug_quote and quote_in_message differ
 * only in how ill-formed bytes appear: as \xHH per byte, or as one U+FFFD.
 */
#include "core/text/unicode.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

namespace kiv::text {

namespace {

bool in(unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

}  // namespace

Decoded decode_one(std::string_view s) {
    // Reads s[0] without a check, so callers must pass a non-empty view.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp;
    // C0 and C1 could only start overlong two-byte forms, so they are not accepted here. They fall
    // to the last branch together with continuation bytes and bytes from F5 up, and each is
    // rejected as a one-byte unit.
    if (in(b0, 0xC2, 0xDF)) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (in(b0, 0xE0, 0xEF)) {
        need = 2;
        cp = b0 & 0x0F;
        // After E0 the second byte must be A0 or more, or the three-byte form would be overlong.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (in(b0, 0xF0, 0xF4)) {
        need = 3;
        cp = b0 & 0x07;
        // After F0 the second byte must be 90 or more, which excludes overlong four-byte forms.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0xFFFD, 1, false};
    }
    // On a missing or bad byte the returned length is k, the maximal subpart so far. E2 82
    // followed by 'A' gives length 2, so 'A' is decoded on the next step. For E2 82 AC, cp goes
    // 0x02, then 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
    for (std::size_t k = 1; k <= need; ++k) {
        if (k >= s.size()) return {0xFFFD, k, false};
        const auto b = static_cast<unsigned char>(s[k]);
        const bool ok = k == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
        if (!ok) return {0xFFFD, k, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

bool is_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    switch (c) {
        case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000:
            return true;
        default:
            return false;
    }
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t start = 0;
    std::size_t end = 0;  // one past the last non-space unit seen
    bool seen = false;
    std::size_t i = 0;
    // A single forward pass: `end` moves past every non-space unit, so trailing space drops out
    // without decoding backwards.
    while (i < s.size()) {
        const Decoded d = decode_one(s.substr(i));
        const bool space = d.valid && is_white_space(d.code_point);
        if (!space) {
            if (!seen) start = i;
            seen = true;
            end = i + d.length;
        }
        i += d.length;
    }
    // For an empty or all-space text this is an empty view at the end of `s`.
    if (!seen) return s.substr(s.size());
    return s.substr(start, end - start);
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Eight ASCII bytes at a time.
        std::uint64_t word;
        while (s.size() - i >= 8 && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) i += 8;
        if (i == s.size()) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decode_one(s.substr(i));
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool prints_in_message(char32_t c) {
    // DEL and the C1 controls do not print. U+00A0 is grouped with them as a space, and everything
    // else below U+00AD prints.
    if (c < 0x20 || (c >= 0x7F && c <= 0xA0)) return false;  // controls, and U+00A0 (a space)
    if (c < 0x00AD) return true;
    // Format characters, the separators and the spaces other than U+0020, as inclusive ranges.
    static constexpr std::pair<char32_t, char32_t> kHidden[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
        {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    // The ranges are ascending and disjoint, so the first range starting above c proves c lies in
    // a gap. U+4E00 stops at the U+FEFF entry and prints, while U+200B falls in U+2000-200F and
    // does not.
    for (auto [lo, hi] : kHidden) {
        if (c < lo) return true;
        if (c <= hi) return false;
    }
    return true;
}

void append_escaped(std::string& out, char32_t c, char quote) {
    switch (c) {
        case U'\0': out += "\\0"; return;
        case U'\t': out += "\\t"; return;
        case U'\n': out += "\\n"; return;
        case U'\r': out += "\\r"; return;
        case U'\\': out += "\\\\"; return;
        default: break;
    }
    if (c == static_cast<char32_t>(quote)) {
        out += '\\';
        out += quote;
        return;
    }
    if (!prints_in_message(c)) {
        static constexpr char kDigits[] = "0123456789abcdef";
        char buf[8];
        std::size_t n = 0;
        do {
            buf[n++] = kDigits[c & 0x0F];
            c >>= 4;
        } while (c != 0);
        out += "\\u{";
        while (n > 0) out += buf[--n];
        out += '}';
        return;
    }
    append_utf8(out, c);
}

bool is_ascii_word(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

// `s` in double quotes, each character as append_escaped writes it; an ill-formed sequence as U+FFFD, or
// byte by byte as \xHH where the exact bytes matter (paths).
std::string quote(std::string_view s, bool bad_bytes_as_hex) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const Decoded d = decode_one(s.substr(i));
        // A truncated E2 82 at the end shows as \xE2\x82 in the debug form. In messages it shows
        // as one U+FFFD, which prints as itself.
        if (d.valid || !bad_bytes_as_hex) {
            append_escaped(out, d.valid ? d.code_point : U'\uFFFD', '"');
        } else {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            for (std::size_t k = 0; k < d.length; ++k) {
                auto b = static_cast<unsigned char>(s[i + k]);
                out += "\\x";
                out += kDigits[b >> 4];
                out += kDigits[b & 0x0F];
            }
        }
        i += d.length;
    }
    out += '"';
    return out;
}

}  // namespace

std::string debug_quote(std::string_view s) { return quote(s, true); }

std::string quote_in_message(std::string_view s) { return quote(s, false); }

std::string decode_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const Decoded d = decode_one(s.substr(i));
        if (d.valid) {
            out.append(s.substr(i, d.length));
        } else {
            // The three UTF-8 bytes of U+FFFD, written once per maximal subpart: E2 82 41 becomes
            // U+FFFD then 'A'.
            out += "\xEF\xBF\xBD";
        }
        i += d.length;
    }
    return out;
}

std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        // ASCII bytes skip the decoder. Each other step counts as one, whether valid or not.
        i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode_one(s.substr(i)).length;
        ++n;
    }
    return n;
}

}  // namespace kiv::text
