// The lexical layer of our TOML 1.0 reader: a cursor over the text, and the readers of the scalar values
// (the four kinds of strings, booleans, integers, floats, date-times). The document structure (keys,
// tables, arrays) is read in table.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/model/error.hpp"

namespace kiv::repo::toml {

using model::KivError;

// A position in a TOML text; every reader advances `pos` past what it took. The text is valid UTF-8
// (checked before reading starts), so any byte from 0x80 up belongs to a well-formed character.
struct Cursor {
    std::string_view src;
    std::size_t pos = 0;

    bool at_end() const { return pos >= src.size(); }
    // The byte `ahead` places on, or NUL past the end (a NUL in the text is never valid where it is tested).
    char peek(std::size_t ahead = 0) const { return pos + ahead < src.size() ? src[pos + ahead] : '\0'; }
    bool looking_at(std::string_view s) const { return src.substr(pos).starts_with(s); }

    // Spaces and tabs.
    void skip_blanks();
    // A line feed or a carriage return and line feed, taken when it is there.
    bool take_newline();

    // The parse error at `at` (default: here): "TOML parse error at line L, column C: what", the column
    // counted in characters.
    KivError fail(std::string_view what) const { return fail_at(pos, what); }
    KivError fail_at(std::size_t at, std::string_view what) const;
};

// A control character that no string or comment may hold as it is: U+0000-U+001F except tab, and U+007F.
bool is_forbidden_control(char c);

bool is_bare_key_char(char c);

// A string of any kind starting at the cursor's quote, with its escapes applied. A key
// (`allow_multi_line` false) takes only the one-line kinds. A line break inside a multi-line string reads
// as a line feed.
std::expected<std::string, KivError> read_string(Cursor& c, bool allow_multi_line);

// A boolean, integer, float or date-time starting at the cursor: checked against TOML 1.0 and skipped
// (the callers only need to know that a valid value stands there). Integers must fit 64 signed bits.
std::expected<void, KivError> read_bare_value(Cursor& c);

}  // namespace kiv::repo::toml
