// Block-style YAML writer. It keeps the same small state as a classic event-driven emitter (column, current
// indent, whether the last thing written was white space or indentation) because the layout rules are
// stated in those terms: where a line break is needed, how far a nested block is indented, and when a
// sequence under a key stays at the key's column.
#include "core/yaml/emitter.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/json/writer.hpp"
#include "core/text/number_text.hpp"
#include "core/text/plain_scalar.hpp"
#include "core/text/unicode.hpp"

namespace kiv::yaml {

namespace {

// Each nested block, and each continuation line of a quoted or literal text, goes this many
// columns further in. write_literal also writes this value as a one-digit indentation indicator.
constexpr int kIndentStep = 2;
// A key whose estimated length (tag handle, tag suffix and text bytes) is longer than this is
// written in the explicit '?' form.
constexpr std::size_t kMaxSimpleKeyLength = 128;

// ---------------------------------------------------------------------------------------------------
// Characters.

bool is_printable(std::int32_t c) {
    // These characters may stand unescaped in YAML. Tab, the other controls, surrogates and U+FEFF
    // are left out, so any of them forces double quotes with an escape.
    return c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}
bool is_break(std::int32_t c) { return c == 0x0A || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool is_blank(std::int32_t c) { return c == ' ' || c == '\t'; }
// A blank, a line break or the end of the text (a NUL reads as the end, as in C strings).
bool is_blankz(std::int32_t c) { return c < 0 || c == 0 || is_blank(c) || is_break(c); }

bool has_line_break(std::string_view s) {
    // Finds any YAML line break, including U+0085, U+2028 and U+2029. Ill-formed bytes are stepped
    // over, not rejected.
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b == '\n' || b == '\r') return true;
            ++i;
            continue;
        }
        const text::Decoded d = text::decode_one(s.substr(i));
        if (d.valid && is_break(static_cast<std::int32_t>(d.code_point))) return true;
        i += d.length;
    }
    return false;
}

// Which styles can carry a text so that it reads back unchanged; scalar consults these flags in
// turn.
struct Analysis {
    bool multiline = false;
    bool plain_allowed = true;
    bool single_allowed = true;
    bool block_allowed = true;
};

// Decodes `s` into `cps`, which the writers reuse to step through characters and bytes together,
// and sets the style flags. Returns false on ill-formed UTF-8. An empty text still allows plain
// and single-quoted styles, but not a literal block.
bool analyze(std::string_view s, Analysis& a, std::vector<std::int32_t>& cps) {
    a = Analysis{};
    cps.clear();
    if (s.empty()) {
        a.block_allowed = false;
        return true;
    }
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            cps.push_back(b);
            ++i;
            continue;
        }
        const text::Decoded d = text::decode_one(s.substr(i));
        if (!d.valid) return false;
        cps.push_back(static_cast<std::int32_t>(d.code_point));
        i += d.length;
    }
    bool indicators = s.starts_with("---") || s.starts_with("...");
    bool line_breaks = false, special = false;
    bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
    bool break_space = false, space_break = false;
    bool preceded_by_ws = true, previous_space = false, previous_break = false;
    const std::size_t n = cps.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::int32_t c = cps[i];
        // -1 marks the end of the text, which is_blankz treats as white space. So a final ':' or a
        // lone '-' still counts as an indicator.
        bool followed_by_ws = is_blankz(i + 1 < n ? cps[i + 1] : -1);
        if (i == 0) {
            switch (c) {
                case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*':
                case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
                    indicators = true;
                    break;
                // These three start a plain scalar only when a non-blank follows: '-x' may stay
                // plain, but '- x' may not.
                case '?': case ':': case '-':
                    if (followed_by_ws) indicators = true;
                    break;
                default: break;
            }
        } else {
            // Inside the text, ': ' would start a mapping value and ' #' a comment.
            if (c == ':' && followed_by_ws) indicators = true;
            if (c == '#' && preceded_by_ws) indicators = true;
        }
        if (!is_printable(c)) special = true;
        if (is_break(c)) line_breaks = true;
        if (c == ' ') {
            if (i == 0) leading_space = true;
            if (i + 1 == n) trailing_space = true;
            if (previous_break) break_space = true;
            previous_space = true;
            previous_break = false;
        } else if (is_break(c)) {
            if (i == 0) leading_break = true;
            if (i + 1 == n) trailing_break = true;
            if (previous_space) space_break = true;
            previous_space = false;
            previous_break = true;
        } else {
            previous_space = previous_break = false;
        }
        preceded_by_ws = is_blankz(c);
    }
    a.multiline = line_breaks;
    // Spaces or breaks at either end would be lost from a plain text, and a trailing space also
    // rules out a literal. A space right after a break rules out plain and single quotes. A space
    // before a break, or an unprintable character, leaves only double quotes. Any break or
    // indicator rules out plain.
    if (leading_space || leading_break || trailing_space || trailing_break) a.plain_allowed = false;
    if (trailing_space) a.block_allowed = false;
    if (break_space) a.plain_allowed = a.single_allowed = false;
    if (space_break || special) a.plain_allowed = a.single_allowed = a.block_allowed = false;
    if (line_breaks || indicators) a.plain_allowed = false;
    return true;
}

enum class Request { Any, Plain, SingleQuoted, Literal };
enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal };

// Any LF asks for a literal block, and a text that plain_needs_quotes rejects asks for single
// quotes. scalar may still move either request to another style.
Request request_for_text(std::string_view s) {
    if (s.find('\n') != std::string_view::npos) return Request::Literal;
    if (text::plain_needs_quotes(s)) return Request::SingleQuoted;
    return Request::Any;
}

// A tag split the way it is written: a "!" handle and a suffix, or (no handle) a verbatim "!<...>".
struct TagParts {
    std::string_view handle;
    std::string_view suffix;
};

// '!foo' splits into '!' and 'foo', and 'tag:yaml.org,2002:str' into '!!' and 'str'. Anything
// else, including a lone '!' or the bare core prefix, is written verbatim as '!<...>'.
TagParts split_tag(std::string_view tag) {
    constexpr std::string_view core_prefix = "tag:yaml.org,2002:";
    if (tag.size() > 1 && tag[0] == '!') return {"!", tag.substr(1)};
    if (tag.size() > core_prefix.size() && tag.starts_with(core_prefix)) return {"!!", tag.substr(core_prefix.size())};
    return {{}, tag};
}

// ---------------------------------------------------------------------------------------------------

class Emitter {
public:
    explicit Emitter(std::string& out) : out_(out) {}

    bool node(const Value& v, bool mapping_context, bool simple_key, const std::string* tag = nullptr);
    void finish() { write_indent_at(0); }
    std::string error;

private:
    void put(char c) { out_ += c; ++column_; }
    void put_break() { out_ += '\n'; column_ = 0; }
    // column_ counts characters, not bytes, because UTF-8 continuation bytes are not counted.
    void write_text(std::string_view s) {
        out_.append(s);
        for (char c : s)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column_;
    }
    // A true need_ws puts a space first unless white space was written last. indention_ stays true
    // only while everything since the last indent counts as indentation; '-' and '?' count, ':'
    // after a simple key does not.
    void write_indicator(std::string_view ind, bool need_ws, bool is_ws, bool is_indention) {
        if (need_ws && !whitespace_) put(' ');
        write_text(ind);
        whitespace_ = is_ws;
        indention_ = indention_ && is_indention;
    }
    void write_indent_at(int indent) {
        // Breaks the line unless the writer is still in pure indentation, left of the target or at
        // it after white space; then it pads. After '- ' (column 1, still indentation), a nested
        // mapping at indent 2 pads one space, giving '- key: value' on one line.
        if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) put_break();
        while (column_ < indent) put(' ');
        whitespace_ = true;
        indention_ = true;
    }
    void write_indent() { write_indent_at(indent_ >= 0 ? indent_ : 0); }
    // An empty sequence or mapping: "[]" or "{}".
    bool write_empty(std::string_view open, std::string_view close) {
        write_indicator(open, true, true, false);
        write_indicator(close, false, false, false);
        return true;
    }

    bool process_tag(const std::string* tag);
    bool simple_key(const Value& key);
    bool scalar(std::string_view text, Request request, const std::string* tag, bool simple_key);
    bool block_mapping(const Mapping& m);
    bool block_sequence(const Sequence& s, bool indentless);
    bool single_entry_mapping(const Value& key, const Value& value, bool mapping_context, bool simple_key,
                              const std::string* tag);
    void write_single_quoted(const std::vector<std::int32_t>& cps, std::string_view text);
    void write_double_quoted(const std::vector<std::int32_t>& cps, std::string_view text);
    void write_literal(const std::vector<std::int32_t>& cps, std::string_view text);
    bool write_lines(const std::vector<std::int32_t>& cps, std::string_view text, bool breaks, bool quoted);
    void write_cp(std::string_view text, std::size_t& byte_pos, std::int32_t cp);

    std::string& out_;
    int column_ = 0;
    int indent_ = -1;
    bool whitespace_ = true;
    bool indention_ = true;
    std::vector<std::int32_t> cps_;
    std::string scratch_;
};

bool Emitter::process_tag(const std::string* tag) {
    if (!tag) return true;
    if (tag->empty()) {
        error = "tag value must not be empty";
        return false;
    }
    TagParts parts = split_tag(*tag);
    auto write_content = [this](std::string_view s) {
        // ASCII letters, digits and these URI characters are written as they are. Every other
        // byte, including each byte of a multi-byte character, becomes %HH: a space becomes %20.
        static constexpr std::string_view allowed = ";/?:@&=+$,_.~*'()[]-";
        for (char ch : s) {
            auto b = static_cast<unsigned char>(ch);
            if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                allowed.find(ch) != std::string_view::npos) {
                put(ch);
            } else {
                static constexpr char hex[] = "0123456789ABCDEF";
                put('%');
                put(hex[b >> 4]);
                put(hex[b & 0x0F]);
            }
        }
        whitespace_ = false;
        indention_ = false;
    };
    if (!parts.handle.empty()) {
        // The handle form needs a separating space unless white space came last. The verbatim form
        // gets the same space through write_indicator.
        if (!whitespace_) put(' ');
        write_text(parts.handle);
        whitespace_ = false;
        indention_ = false;
        write_content(parts.suffix);
    } else {
        write_indicator("!<", true, false, false);
        write_content(parts.suffix);
        write_indicator(">", false, false, false);
    }
    return true;
}

bool Emitter::simple_key(const Value& key) {
    std::size_t length = 0;
    const Value* k = &key;
    // Estimates the written key length as tag bytes plus scalar text bytes. Quotes and escapes are
    // not counted.
    if (k->is_tagged()) {
        const Tagged& t = k->as_tagged();
        TagParts parts = split_tag(t.tag);
        length += parts.handle.size() + parts.suffix.size();
        k = &t.value;
        if (k->is_tagged()) return false;  // written as a one-entry mapping
    }
    switch (k->kind()) {
        // Only empty collections, written '[]' or '{}', fit on a key line.
        case Kind::Sequence:
            return k->as_sequence().empty() && length <= kMaxSimpleKeyLength;
        case Kind::Mapping:
            return k->as_mapping().empty() && length <= kMaxSimpleKeyLength;
        case Kind::String: {
            const std::string& s = k->as_string();
            // A text with any line break goes to the '?' form.
            if (has_line_break(s)) return false;
            return length + s.size() <= kMaxSimpleKeyLength;
        }
        default: {
            // Numbers, booleans and null are short ASCII words: only the tag can make them long.
            scratch_.clear();
            // Formats the value as node would, into a reused buffer.
            switch (k->kind()) {
                case Kind::Null: scratch_ = "null"; break;
                case Kind::Bool: scratch_ = k->as_bool() ? "true" : "false"; break;
                case Kind::UInt: json::write_uint(scratch_, k->as_uint()); break;
                case Kind::NegInt: json::write_int(scratch_, k->as_negint()); break;
                case Kind::Float: write_yaml_float(scratch_, k->as_float()); break;
                default: break;
            }
            return length + scratch_.size() <= kMaxSimpleKeyLength;
        }
    }
}

bool Emitter::node(const Value& v, bool mapping_context, bool simple_key_ctx, const std::string* tag) {
    switch (v.kind()) {
        case Kind::Tagged: {
            const Tagged& t = v.as_tagged();
            if (tag) {
                // A node carries one tag: an inner tagged value is written as a one-entry mapping.
                return single_entry_mapping(Value(t.tag), t.value, mapping_context, simple_key_ctx, tag);
            }
            // The tag is passed to the inner value's node, so it is written just before that
            // value.
            return node(t.value, mapping_context, simple_key_ctx, &t.tag);
        }
        case Kind::Sequence: {
            if (!process_tag(tag)) return false;
            const Sequence& s = v.as_sequence();
            if (s.empty()) return write_empty("[", "]");
            // As a mapping value after 'key:', indention_ is false, so the sequence is indentless
            // and its '-' items stand at the key's column. After '? ' indention_ is still true,
            // and the sequence indents one step.
            return block_sequence(s, mapping_context && !indention_);
        }
        case Kind::Mapping: {
            if (!process_tag(tag)) return false;
            const Mapping& m = v.as_mapping();
            if (m.empty()) return write_empty("{", "}");
            return block_mapping(m);
        }
        case Kind::String:
            return scalar(v.as_string(), request_for_text(v.as_string()), tag, simple_key_ctx);
        case Kind::Null:
            return scalar("null", Request::Plain, tag, simple_key_ctx);
        case Kind::Bool:
            return scalar(v.as_bool() ? "true" : "false", Request::Plain, tag, simple_key_ctx);
        case Kind::UInt: {
            std::string text;
            json::write_uint(text, v.as_uint());
            return scalar(text, Request::Plain, tag, simple_key_ctx);
        }
        case Kind::NegInt: {
            std::string text;
            json::write_int(text, v.as_negint());
            return scalar(text, Request::Plain, tag, simple_key_ctx);
        }
        case Kind::Float: {
            std::string text;
            write_yaml_float(text, v.as_float());
            return scalar(text, Request::Plain, tag, simple_key_ctx);
        }
    }
    return true;
}

// Writes the outer tag, then one mapping entry one step deeper. Its key is the inner tag's text
// and its value is the inner value.
bool Emitter::single_entry_mapping(const Value& key, const Value& value, bool, bool, const std::string* tag) {
    if (!process_tag(tag)) return false;
    int saved = indent_;
    // The root (-1) starts at column 0; any other level goes one step deeper than its parent.
    indent_ = indent_ < 0 ? 0 : indent_ + kIndentStep;
    write_indent();
    bool ok;
    if (simple_key(key)) {
        ok = node(key, true, true) && (write_indicator(":", false, false, false), node(value, true, false));
    } else {
        write_indicator("?", true, false, true);
        ok = node(key, true, false);
        if (ok) {
            write_indent();
            write_indicator(":", true, false, true);
            ok = node(value, true, false);
        }
    }
    indent_ = saved;
    return ok;
}

bool Emitter::block_mapping(const Mapping& m) {
    int saved = indent_;
    indent_ = indent_ < 0 ? 0 : indent_ + kIndentStep;
    // Simple keys are written 'key: value'. Other keys are written as '? key', then ': value' on
    // the next indented line. A failure returns at once, with `error` already set by the call that
    // failed.
    for (const Entry& e : m) {
        write_indent();
        if (simple_key(e.key)) {
            if (!node(e.key, true, true)) return false;
            write_indicator(":", false, false, false);
            if (!node(e.value, true, false)) return false;
        } else {
            write_indicator("?", true, false, true);
            if (!node(e.key, true, false)) return false;
            write_indent();
            write_indicator(":", true, false, true);
            if (!node(e.value, true, false)) return false;
        }
    }
    indent_ = saved;
    return true;
}

bool Emitter::block_sequence(const Sequence& s, bool indentless) {
    int saved = indent_;
    // A top-level sequence starts at column 0, and an indentless one keeps its parent's indent.
    if (indent_ < 0) indent_ = 0;
    else if (!indentless) indent_ += kIndentStep;
    for (const Value& item : s) {
        write_indent();
        // '-' counts as indentation, so the item's node can begin on the same line.
        write_indicator("-", true, false, true);
        if (!node(item, false, false)) return false;
    }
    indent_ = saved;
    return true;
}

bool Emitter::scalar(std::string_view text, Request request, const std::string* tag, bool simple_key_ctx) {
    Analysis a;
    if (!analyze(text, a, cps_)) {
        error = "invalid UTF-8 in a text";
        return false;
    }
    Style style = Style::Plain;
    switch (request) {
        case Request::Any:
        case Request::Plain: style = Style::Plain; break;
        case Request::SingleQuoted: style = Style::SingleQuoted; break;
        case Request::Literal: style = Style::Literal; break;
    }
    // The request is resolved in this order. A multi-line key is double-quoted. Plain falls back
    // to single quotes when forbidden, or when an empty key would vanish. Single quotes fall back
    // to double. A literal falls back to double when forbidden or inside a key. So 'a: b'
    // requested as Any ends up single-quoted, because ': ' is an indicator.
    if (simple_key_ctx && a.multiline) style = Style::DoubleQuoted;
    if (style == Style::Plain && (!a.plain_allowed || (text.empty() && simple_key_ctx)))
        style = Style::SingleQuoted;
    if (style == Style::SingleQuoted && !a.single_allowed) style = Style::DoubleQuoted;
    if (style == Style::Literal && (!a.block_allowed || simple_key_ctx)) style = Style::DoubleQuoted;

    // The tag is written only after the text has passed analysis, so an ill-formed text leaves no
    // tag behind.
    if (!process_tag(tag)) return false;
    int saved = indent_;
    // Continuation lines go one step deeper than the node itself; at the root that is column 2.
    indent_ = indent_ < 0 ? kIndentStep : indent_ + kIndentStep;
    switch (style) {
        case Style::Plain:
            if (!whitespace_ && !text.empty()) put(' ');
            write_text(text);
            whitespace_ = false;
            indention_ = false;
            break;
        case Style::SingleQuoted: write_single_quoted(cps_, text); break;
        case Style::DoubleQuoted: write_double_quoted(cps_, text); break;
        case Style::Literal: write_literal(cps_, text); break;
    }
    indent_ = saved;
    return true;
}

// Copies the character `cp` that starts at text[byte_pos] and advances past it.
void Emitter::write_cp(std::string_view text, std::size_t& byte_pos, std::int32_t cp) {
    // cps was decoded from well-formed UTF-8, so the byte length follows from the code point and
    // the copy reproduces the original bytes.
    std::size_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    out_.append(text.substr(byte_pos, len));
    byte_pos += len;
    ++column_;
}

void Emitter::write_single_quoted(const std::vector<std::int32_t>& cps, std::string_view text) {
    write_indicator("'", true, false, false);
    // If the text ended in line breaks, the closing quote goes on a fresh indented line.
    if (write_lines(cps, text, false, true)) write_indent();
    write_indicator("'", false, false, false);
}

void Emitter::write_double_quoted(const std::vector<std::int32_t>& cps, std::string_view text) {
    write_indicator("\"", true, false, false);
    std::size_t pos = 0;
    for (std::int32_t c : cps) {
        // An escaped character still moves `pos` past its bytes, so later write_cp calls copy from
        // the right place.
        if (!is_printable(c) || is_break(c) || c == '"' || c == '\\') {
            std::size_t len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
            pos += len;
            put('\\');
            char short_form = 0;
            switch (c) {
                case 0x00: short_form = '0'; break;
                case 0x07: short_form = 'a'; break;
                case 0x08: short_form = 'b'; break;
                case 0x09: short_form = 't'; break;
                case 0x0A: short_form = 'n'; break;
                case 0x0B: short_form = 'v'; break;
                case 0x0C: short_form = 'f'; break;
                case 0x0D: short_form = 'r'; break;
                case 0x1B: short_form = 'e'; break;
                case 0x22: short_form = '"'; break;
                case 0x5C: short_form = '\\'; break;
                case 0x85: short_form = 'N'; break;
                case 0xA0: short_form = '_'; break;
                case 0x2028: short_form = 'L'; break;
                case 0x2029: short_form = 'P'; break;
                default: break;
            }
            if (short_form) {
                put(short_form);
            } else {
                static constexpr char hex[] = "0123456789ABCDEF";
                int digits;
                if (c <= 0xFF) { put('x'); digits = 2; }
                else if (c <= 0xFFFF) { put('u'); digits = 4; }
                else { put('U'); digits = 8; }
                for (int k = digits - 1; k >= 0; --k) put(hex[(c >> (4 * k)) & 0x0F]);
            }
        } else {
            write_cp(text, pos, c);
        }
    }
    write_indicator("\"", false, false, false);
}

void Emitter::write_literal(const std::vector<std::int32_t>& cps, std::string_view text) {
    write_indicator("|", true, false, false);
    // A leading space or break would mislead a reader's detection of the indent, so the indent
    // step is given explicitly as '2'.
    if (!cps.empty() && (cps.front() == ' ' || is_break(cps.front()))) {
        char hint[2] = {static_cast<char>('0' + kIndentStep), 0};
        write_indicator(std::string_view(hint, 1), false, false, false);
    }
    // Chomping: "-" without a final break, "+" when the final break follows another break or stands alone.
    const char* chomp = nullptr;
    // 'a' gives '|-', 'a\n' gives '|' (clip), and both 'a\n\n' and '\n' give '|+'.
    if (cps.empty() || !is_break(cps.back())) chomp = "-";
    else if (cps.size() == 1 || is_break(cps[cps.size() - 2])) chomp = "+";
    if (chomp) write_indicator(chomp, false, false, false);
    // The body starts on the next line and is marked as indentation, so the first write_indent
    // pads instead of breaking again.
    put_break();
    indention_ = true;
    whitespace_ = true;
    write_lines(cps, text, true, false);
}

// The body of a single-quoted or literal text, line by line: LF becomes a line break, any other line break
// is copied and starts a new column, and the first character after line breaks stands at the indent. In
// single quotes the first LF of a run is written twice (a lone one would read back as a space) and "'" is
// doubled. (A space never follows a line break there: such a text is not written single-quoted.) Returns
// whether the text ended in line breaks; `breaks` says whether the writer starts after one.
bool Emitter::write_lines(const std::vector<std::int32_t>& cps, std::string_view text, bool breaks, bool quoted) {
    std::size_t pos = 0;
    for (std::int32_t c : cps) {
        if (is_break(c)) {
            // In single quotes a lone line break reads back as a space, so the first LF of a run
            // is doubled; each later LF in the run reads back as one.
            if (quoted && !breaks && c == '\n') put_break();
            if (c == '\n') {
                put_break();
                ++pos;
            } else {
                write_cp(text, pos, c);
                column_ = 0;
            }
            indention_ = true;
            breaks = true;
        } else {
            // The first character after a run of breaks gets the indentation.
            if (breaks) write_indent();
            if (quoted && c == '\'') put('\'');
            write_cp(text, pos, c);
            indention_ = false;
            breaks = false;
        }
    }
    return breaks;
}

}  // namespace

// NaN and the infinities take YAML's dotted spellings; finite values use the shared formatter's
// YAML layout.
void write_yaml_float(std::string& out, double d) {
    if (std::isnan(d)) out += ".nan";
    else if (std::isinf(d)) out += d > 0 ? ".inf" : "-.inf";
    else text::append_float(out, d, text::FloatLayout::Yaml);
}

// Returns the document, or the message of the first failure, in which case the partial output is
// dropped. finish moves to column 0 of a fresh line if the writer is not already there.
std::expected<std::string, std::string> emit(const Value& root) {
    std::string out;
    Emitter e(out);
    if (!e.node(root, false, false)) return std::unexpected(std::move(e.error));
    e.finish();
    return out;
}

}  // namespace kiv::yaml
