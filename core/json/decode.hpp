// The JSON grammar over a Decoder's text, with the exact messages and places: white space, literals,
// numbers, strings and their escapes, the separators of containers, skipping a value, and the one walk of a
// value that hands what it reads to a sink (a Value, a Doc or compact text). Internal to the reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/scan.hpp"
#include "core/json/value.hpp"
#include "core/text/number_text.hpp"
#include "core/text/unicode.hpp"

namespace kiv::json {

inline constexpr const char* kEofValue = "EOF while parsing a value";
inline constexpr const char* kEofList = "EOF while parsing a list";
inline constexpr const char* kEofObject = "EOF while parsing an object";
inline constexpr const char* kEofString = "EOF while parsing a string";
inline constexpr const char* kExpectedColon = "expected `:`";
inline constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr const char* kExpectedIdent = "expected ident";
inline constexpr const char* kExpectedValue = "expected value";
inline constexpr const char* kInvalidEscape = "invalid escape";
inline constexpr const char* kInvalidNumber = "invalid number";
inline constexpr const char* kNumberOutOfRange = "number out of range";
inline constexpr const char* kInvalidCodePoint = "invalid unicode code point";
inline constexpr const char* kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* kKeyMustBeString = "key must be a string";
inline constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr const char* kTrailingComma = "trailing comma";
inline constexpr const char* kTrailingChars = "trailing characters";
inline constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr const char* kRecursion = "recursion limit exceeded";

// A number as read: its kind and value.
struct Number {
    Kind kind = Kind::UInt;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    Value to_value() const {
        switch (kind) {
            case Kind::UInt: return Value(u);
            case Kind::NegInt: return Value(i);
            default: return Value(f);
        }
    }
};

std::string describe_number(const Number& n);
std::string invalid_type_text(std::string_view found, std::string_view expected);

// All parsing lives here so the public Decoder stays a small interface.
class DecoderImpl {
public:
    explicit DecoderImpl(Decoder& d) : d_(d), s_(d.text_), pos_(d.pos_), depth_(d.depth_) {}

    Decoder& d_;
    std::string_view s_;
    std::string scratch_;  // a text with escapes, decoded
    std::size_t& pos_;
    std::size_t& depth_;

    bool at_end() const { return pos_ >= s_.size(); }
    char cur() const { return s_[pos_]; }

    // Line and column of the byte offset `i`.
    Position position_of(std::size_t i) const;
    Error err(std::string desc) const { return Error{std::move(desc), position_of(std::min(pos_, s_.size()))}; }
    Error peek_err(std::string desc) const {
        return Error{std::move(desc), position_of(std::min(pos_ + 1, s_.size()))};
    }
    Error fix(Error e) const {
        if (!e.position) e.position = position_of(std::min(pos_, s_.size()));
        return e;
    }

    // Skips white space; true when a byte follows.
    bool ws() {
        while (pos_ < s_.size() && is_ws(s_[pos_])) ++pos_;
        return pos_ < s_.size();
    }

    Result<void> ident(std::string_view rest) {
        for (char c : rest) {
            if (at_end()) return std::unexpected(err(kEofValue));
            char got = s_[pos_++];
            if (got != c) return std::unexpected(err(kExpectedIdent));
        }
        return {};
    }

    Result<void> enter() {
        // A document nested exactly kMaxDepth levels is read; one level more is the error.
        if (++depth_ > kMaxDepth) {
            --depth_;
            return std::unexpected(peek_err(kRecursion));
        }
        return {};
    }
    void leave() { --depth_; }

    // ---- numbers ----
    // Parses a number starting at pos_ (after an eaten '-' when !positive). Without `want_value` only the
    // syntax is checked (skipped values are never out of range).
    Result<Number> number(bool positive, bool want_value = true) {
        std::size_t start = positive ? pos_ : pos_ - 1;
        if (at_end()) return std::unexpected(err(kEofValue));
        char c = s_[pos_++];
        std::uint64_t sig = 0;
        bool is_float = false;
        bool overflowed = false;
        if (c == '0') {
            if (!at_end() && cur() >= '0' && cur() <= '9') return std::unexpected(peek_err(kInvalidNumber));
        } else if (c >= '1' && c <= '9') {
            sig = static_cast<std::uint64_t>(c - '0');
            int digits = 1;
            while (!at_end() && cur() >= '0' && cur() <= '9') {
                std::uint64_t digit = static_cast<std::uint64_t>(cur() - '0');
                // Nineteen digits always fit; only longer numbers need the overflow test.
                if (++digits > 19 && !overflowed && sig > (UINT64_MAX - digit) / 10) overflowed = true;
                if (!overflowed) sig = sig * 10 + digit;
                ++pos_;
            }
        } else {
            return std::unexpected(err(kInvalidNumber));
        }
        if (overflowed) is_float = true;
        if (!at_end() && cur() == '.') {
            is_float = true;
            ++pos_;
            std::size_t digits = 0;
            while (!at_end() && cur() >= '0' && cur() <= '9') { ++pos_; ++digits; }
            if (digits == 0) {
                if (at_end()) return std::unexpected(peek_err(kEofValue));
                return std::unexpected(peek_err(kInvalidNumber));
            }
        }
        if (!at_end() && (cur() == 'e' || cur() == 'E')) {
            is_float = true;
            ++pos_;
            if (!at_end() && (cur() == '+' || cur() == '-')) ++pos_;
            if (at_end()) return std::unexpected(err(kEofValue));
            char d = s_[pos_++];
            if (d < '0' || d > '9') return std::unexpected(err(kInvalidNumber));
            while (!at_end() && cur() >= '0' && cur() <= '9') ++pos_;
        }
        Number n;
        if (!want_value) return n;
        if (!is_float) {
            if (positive) {
                n.kind = Kind::UInt;
                n.u = sig;
            } else if (sig == 0) {
                n.kind = Kind::Float;  // -0 reads as a float
                n.f = -0.0;
            } else if (sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                n.kind = Kind::NegInt;
                n.i = sig == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(sig);
            } else {
                n.kind = Kind::Float;
                n.f = -static_cast<double>(sig);
            }
            return n;
        }
        n.kind = Kind::Float;
        // Too small for a double reads as zero; too large is out of range.
        auto f = text::decimal_value(s_.substr(start, pos_ - start));
        if (!f) return std::unexpected(err(kNumberOutOfRange));
        n.f = *f;
        return n;
    }

    // ---- strings ----
    // After the opening quote has been eaten. A text without escapes is returned in place (a view into
    // the JSON text); one with escapes is decoded into `scratch` and viewed there.
    Result<std::string_view> string_in_place(std::string& scratch) {
        // Most texts hold no escape: find the closing quote first and take the text as it stands.
        const char* begin = s_.data() + pos_;
        const char* end = s_.data() + s_.size();
        unsigned char high = 0;
        const char* p = find_string_stop(begin, end, high);
        if (p < end && *p == '"') {
            pos_ = static_cast<std::size_t>(p - s_.data()) + 1;
            std::string_view plain(begin, static_cast<std::size_t>(p - begin));
            if ((high & 0x80) && !text::is_valid_utf8(plain)) return std::unexpected(err(kInvalidCodePoint));
            return plain;
        }
        std::string& out = scratch;
        out.clear();
        std::size_t run = pos_;
        bool has_high = false;
        for (;;) {
            unsigned char high_run = 0;
            pos_ = static_cast<std::size_t>(find_string_stop(s_.data() + pos_, s_.data() + s_.size(), high_run) -
                                            s_.data());
            has_high |= (high_run & 0x80) != 0;
            if (at_end()) return std::unexpected(err(kEofString));
            char c = s_[pos_];
            out.append(s_.data() + run, pos_ - run);
            if (c == '"') {
                ++pos_;
                if (has_high && !text::is_valid_utf8(out)) return std::unexpected(err(kInvalidCodePoint));
                return std::string_view(out);
            }
            if (c == '\\') {
                ++pos_;
                if (auto r = escape(out); !r) return std::unexpected(r.error());
                run = pos_;
                continue;
            }
            ++pos_;
            return std::unexpected(err(kControlChar));
        }
    }

    Result<std::string> string();
    Result<std::uint32_t> hex4();
    Result<void> escape(std::string& out);
    // Checks a string without keeping it (values of skipped keys).
    Result<void> skip_string();

    // ---- generic values ----
    // Reads one value into a sink: scalar(...) for each scalar, open(array?) and close() around the items
    // or members of a container, key(text) before each member's value. Texts handed to the sink may live
    // only until its next call.
    template <class Sink>
    Result<void> value(Sink& sink) {
        if (!ws()) return std::unexpected(peek_err(kEofValue));
        char c = cur();
        switch (c) {
            case 'n': ++pos_; if (auto r = ident("ull"); !r) return r; sink.null(); return {};
            case 't': ++pos_; if (auto r = ident("rue"); !r) return r; sink.boolean(true); return {};
            case 'f': ++pos_; if (auto r = ident("alse"); !r) return r; sink.boolean(false); return {};
            case '-': {
                ++pos_;
                auto n = number(false);
                if (!n) return std::unexpected(n.error());
                sink.number(*n);
                return {};
            }
            case '"': {
                ++pos_;
                auto s = string_in_place(scratch_);
                if (!s) return std::unexpected(s.error());
                sink.string(*s);
                return {};
            }
            case '[': {
                if (auto r = enter(); !r) return r;
                ++pos_;
                auto mark = sink.open(false);
                bool first = true;
                Result<void> ret;
                for (;;) {
                    auto more = has_next_element(first);
                    if (!more) { ret = std::unexpected(more.error()); break; }
                    if (!*more) break;
                    ret = value(sink);
                    if (!ret) break;
                }
                leave();
                if (!ret) return std::unexpected(fix(ret.error()));
                if (auto e = end_seq(); !e) return e;
                sink.close(mark);
                return {};
            }
            case '{': {
                if (auto r = enter(); !r) return r;
                ++pos_;
                auto mark = sink.open(true);
                bool first = true;
                Result<void> ret;
                for (;;) {
                    auto more = has_next_key(first);
                    if (!more) { ret = std::unexpected(more.error()); break; }
                    if (!*more) break;
                    ++pos_;  // the key's quote
                    auto k = string_in_place(scratch_);
                    if (!k) { ret = std::unexpected(k.error()); break; }
                    sink.key(*k);
                    if (auto col = colon(); !col) { ret = col; break; }
                    if constexpr (requires { sink.repeated_key(); }) {
                        if (auto repeated = sink.repeated_key()) {
                            ret = std::unexpected(Error{std::move(*repeated), position_of(pos_ - 1)});
                            break;
                        }
                    }
                    ret = value(sink);
                    if (!ret) break;
                }
                leave();
                if (!ret) return std::unexpected(fix(ret.error()));
                if (auto e = end_map(); !e) return e;
                sink.close(mark);
                return {};
            }
            default:
                if (c >= '0' && c <= '9') {
                    auto n = number(true);
                    if (!n) return std::unexpected(n.error());
                    sink.number(*n);
                    return {};
                }
                return std::unexpected(peek_err(kExpectedValue));
        }
    }

    // Checks one value of any depth without keeping it.
    Result<void> skip();
    Result<void> skip_number(bool positive);

    // Before the next item of an open container: false at its end, true when an item follows; the
    // separator before it is consumed.
    Result<bool> has_next(bool& first, char close, const char* eof, const char* expected_comma_or_end) {
        if (!ws()) return std::unexpected(peek_err(eof));
        char c = cur();
        if (c == close) return false;
        if (c == ',' && !first) {
            ++pos_;
            if (!ws()) return std::unexpected(peek_err(kEofValue));
            if (cur() == close) return std::unexpected(peek_err(kTrailingComma));
        } else if (first) {
            first = false;
        } else {
            return std::unexpected(peek_err(expected_comma_or_end));
        }
        return true;
    }

    Result<bool> has_next_element(bool& first) { return has_next(first, ']', kEofList, kExpectedListCommaOrEnd); }

    Result<bool> has_next_key(bool& first) {
        auto more = has_next(first, '}', kEofObject, kExpectedObjectCommaOrEnd);
        if (more && *more && cur() != '"') return std::unexpected(peek_err(kKeyMustBeString));
        return more;
    }

    Result<void> colon() {
        if (!ws()) return std::unexpected(peek_err(kEofObject));
        if (cur() != ':') return std::unexpected(peek_err(kExpectedColon));
        ++pos_;
        return {};
    }

    Result<void> end_seq() {
        if (!ws()) return std::unexpected(peek_err(kEofList));
        char c = cur();
        if (c == ']') { ++pos_; return {}; }
        if (c == ',') {
            ++pos_;
            if (ws() && cur() == ']') return std::unexpected(peek_err(kTrailingComma));
            return std::unexpected(peek_err(kTrailingChars));
        }
        return std::unexpected(peek_err(kTrailingChars));
    }

    Result<void> end_map() {
        if (!ws()) return std::unexpected(peek_err(kEofObject));
        char c = cur();
        if (c == '}') { ++pos_; return {}; }
        if (c == ',') return std::unexpected(peek_err(kTrailingComma));
        return std::unexpected(peek_err(kTrailingChars));
    }

    // An array or object read item by item: `next` reads one item and says whether there was one. An
    // error without a place is placed past the closing bracket when that is next.
    template <class Next>
    Result<void> container(char open, std::string_view expected, Next&& next) {
        if (!ws()) return std::unexpected(peek_err(kEofValue));
        if (cur() != open) return std::unexpected(invalid_type(expected));
        if (auto r = enter(); !r) return r;
        ++pos_;
        bool first = true;
        Result<void> ret;
        for (;;) {
            auto more = next(first);
            if (!more) { ret = std::unexpected(more.error()); break; }
            if (!*more) break;
        }
        leave();
        auto end = [&] { return open == '[' ? end_seq() : end_map(); };
        if (!ret) {
            if (!ret.error().position) (void)end();
            return std::unexpected(fix(ret.error()));
        }
        return end();
    }

    // The description of the next value for "invalid type", consuming a scalar.
    Error invalid_type(std::string_view expected);
};

}  // namespace kiv::json
