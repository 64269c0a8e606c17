// Small UTF-8 helpers: Unicode White_Space trimming, validation, lossy decoding, character counting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv::text {

// One step of UTF-8 decoding at the start of `s` (which must not be empty). For an ill-formed sequence
// `valid` is false and `length` is the length of its maximal subpart (at least 1), the unit that lossy
// decoders replace with one U+FFFD.
struct Decoded {
    char32_t code_point;
    std::size_t length;
    bool valid;
};
Decoded decode_one(std::string_view s);

// The Unicode White_Space property (U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Not U+FEFF nor U+180E.
bool is_white_space(char32_t c);

// `s` without the White_Space characters at both ends. Ill-formed bytes count as non-space.
std::string_view trim_white_space(std::string_view s);

bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence (each maximal subpart) replaced by U+FFFD.
std::string decode_lossy(std::string_view s);

// The number of code points of well-formed UTF-8 (each ill-formed unit counts as one).
std::size_t count_chars(std::string_view s);

// Appends the UTF-8 form of `c` (which must be a scalar value).
void append_utf8(std::string& out, char32_t c);

// Whether a character shows as itself inside a quoted text in messages: not a control character, not a
// format character (U+00AD, U+200B, U+FEFF ...), not a line or paragraph separator, and not a space
// other than U+0020.
bool prints_in_message(char32_t c);

// Appends `c` as it shows inside a quoted literal in messages: the `quote` character, the backslash,
// \t \r \n and \0 escaped with a backslash; every other character that does not print (see above) as
// \u{hex} with lower-case digits; anything else as UTF-8.
void append_escaped(std::string& out, char32_t c, char quote);

// Non-empty and made only of ASCII letters, digits, "-" and "_" (a TOML bare key; a plain repository name).
bool is_ascii_word(std::string_view s);

// `s` between double quotes, each character as append_escaped writes it and each byte of an ill-formed
// sequence as \xHH: how messages show a path or a text in its debug form.
std::string debug_quote(std::string_view s);

// `s` in double quotes, each character as append_escaped writes it: how every message quotes a text,
// whichever reader found it. An ill-formed sequence shows as U+FFFD.
std::string quote_in_message(std::string_view s);

}  // namespace kiv::text
