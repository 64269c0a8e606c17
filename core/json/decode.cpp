// The out-of-line parts of the grammar: places, escapes, skipping and the "invalid type" description.
#include "core/json/decode.hpp"

#include "core/json/writer.hpp"

namespace kiv::json {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string describe_number(const Number& n) { return describe_unexpected(n.to_value()); }

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    std::string out = "invalid type: ";
    out += found;
    out += ", expected ";
    out += expected;
    return out;
}

Position DecoderImpl::position_of(std::size_t i) const {
    Position p;
    for (std::size_t k = 0; k < i; ++k) {
        if (s_[k] == '\n') { ++p.line; p.column = 0; } else { ++p.column; }
    }
    return p;
}

Result<std::string> DecoderImpl::string() {
    std::string scratch;
    auto v = string_in_place(scratch);
    if (!v) return std::unexpected(v.error());
    if (v->data() == scratch.data()) return scratch;
    return std::string(*v);
}

Result<std::uint32_t> DecoderImpl::hex4() {
    if (s_.size() - pos_ < 4) {
        pos_ = s_.size();
        return std::unexpected(err(kEofString));
    }
    std::uint32_t v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        int h = hex_digit(s_[pos_ + k]);
        if (h < 0) ok = false;
        v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    pos_ += 4;
    if (!ok) return std::unexpected(err(kInvalidEscape));
    return v;
}

Result<void> DecoderImpl::escape(std::string& out) {
    if (at_end()) return std::unexpected(err(kEofString));
    char c = s_[pos_++];
    switch (c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return std::unexpected(err(kInvalidEscape));
    }
    auto n = hex4();
    if (!n) return std::unexpected(n.error());
    std::uint32_t n1 = *n;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(err(kLoneSurrogate));
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        text::append_utf8(out, n1);
        return {};
    }
    for (char want : {'\\', 'u'}) {
        if (at_end()) return std::unexpected(err(kEofString));
        char got = s_[pos_++];
        if (got != want) return std::unexpected(err(kEndOfHexEscape));
    }
    auto m = hex4();
    if (!m) return std::unexpected(m.error());
    std::uint32_t n2 = *m;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(err(kLoneSurrogate));
    text::append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
}

Result<void> DecoderImpl::skip_string() {
    for (;;) {
        pos_ = static_cast<std::size_t>(find_string_stop(s_.data() + pos_, s_.data() + s_.size()) - s_.data());
        if (at_end()) return std::unexpected(err(kEofString));
        char c = s_[pos_++];
        if (c == '"') return {};
        if (c == '\\') {
            if (at_end()) return std::unexpected(err(kEofString));
            char e = s_[pos_++];
            switch (e) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
                case 'u':
                    if (auto r = hex4(); !r) return std::unexpected(r.error());
                    break;
                default: return std::unexpected(err(kInvalidEscape));
            }
            continue;
        }
        return std::unexpected(err(kControlChar));
    }
}

Result<void> DecoderImpl::skip() {
    // Iterative: a skipped value may nest as deep as it likes.
    std::string stack;
    for (;;) {
        if (!ws()) return std::unexpected(peek_err(kEofValue));
        char c = cur();
        bool opened = false;
        switch (c) {
            case 'n': ++pos_; if (auto r = ident("ull"); !r) return r; break;
            case 't': ++pos_; if (auto r = ident("rue"); !r) return r; break;
            case 'f': ++pos_; if (auto r = ident("alse"); !r) return r; break;
            case '-': {
                ++pos_;
                if (auto n = skip_number(false); !n) return n;
                break;
            }
            case '"': ++pos_; if (auto r = skip_string(); !r) return r; break;
            case '[': case '{': ++pos_; stack += c; opened = true; break;
            default:
                if (c >= '0' && c <= '9') {
                    if (auto n = skip_number(true); !n) return n;
                    break;
                }
                return std::unexpected(peek_err(kExpectedValue));
        }
        // After a value (or an opening bracket), close what is finished and position on the next value.
        bool just_opened = opened;
        for (;;) {
            if (stack.empty()) return {};
            char top = stack.back();
            if (!ws()) return std::unexpected(peek_err(top == '[' ? kEofList : kEofObject));
            char n = cur();
            if (top == '[') {
                if (n == ']') {
                    if (!just_opened) {}
                    ++pos_; stack.pop_back(); just_opened = false; continue;
                }
                if (just_opened) break;
                if (n == ',') {
                    ++pos_;
                    if (ws() && cur() == ']') return std::unexpected(peek_err(kTrailingComma));
                    break;
                }
                return std::unexpected(peek_err(kExpectedListCommaOrEnd));
            }
            // object
            if (n == '}') { ++pos_; stack.pop_back(); just_opened = false; continue; }
            if (!just_opened) {
                if (n != ',') return std::unexpected(peek_err(kExpectedObjectCommaOrEnd));
                ++pos_;
                if (!ws()) return std::unexpected(peek_err(kEofValue));
                if (cur() == '}') return std::unexpected(peek_err(kTrailingComma));
            }
            if (cur() != '"') return std::unexpected(peek_err(kKeyMustBeString));
            ++pos_;
            if (auto r = skip_string(); !r) return r;
            if (auto r = colon(); !r) return r;
            break;
        }
    }
}

Result<void> DecoderImpl::skip_number(bool positive) {
    auto n = number(positive, false);
    if (!n) return std::unexpected(n.error());
    return {};
}

Error DecoderImpl::invalid_type(std::string_view expected) {
    if (!ws()) return peek_err(kEofValue);
    char c = cur();
    std::string found;
    switch (c) {
        case 'n': ++pos_; if (auto r = ident("ull"); !r) return r.error(); found = "null"; break;
        case 't': ++pos_; if (auto r = ident("rue"); !r) return r.error(); found = "boolean `true`"; break;
        case 'f': ++pos_; if (auto r = ident("alse"); !r) return r.error(); found = "boolean `false`"; break;
        case '-': {
            ++pos_;
            auto n = number(false);
            if (!n) return n.error();
            found = describe_number(*n);
            break;
        }
        case '"': {
            ++pos_;
            auto s = string();
            if (!s) return s.error();
            found = describe_unexpected(Value(std::move(*s)));
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (c >= '0' && c <= '9') {
                auto n = number(true);
                if (!n) return n.error();
                found = describe_number(*n);
                break;
            }
            return peek_err(kExpectedValue);
    }
    return err(invalid_type_text(found, expected));
}

}  // namespace kiv::json
