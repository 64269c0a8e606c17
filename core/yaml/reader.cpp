#include "core/yaml/reader.hpp"

#include <algorithm>

#include <yaml.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <unordered_map>

namespace kiv::yaml {

namespace {

constexpr std::size_t kDepthLimit = 128;
constexpr std::size_t kRepetitionFactor = 100;

constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";

using u128 = unsigned __int128;

std::string decimal(u128 v) {
    if (v == 0) return "0";
    char buf[48];
    std::size_t i = sizeof buf;
    while (v != 0) {
        buf[--i] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    return std::string(buf + i, sizeof buf - i);
}

std::string place(const Mark& m) {
    return "line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

bool at_start(const Mark& m) { return m.line == 0 && m.column == 0; }

// ---- scalar resolution ----------------------------------------------------------------------------

bool starts_with_sign(std::string_view s) { return !s.empty() && (s[0] == '+' || s[0] == '-'); }

// Leading zero followed by more digits ("007"): neither an integer nor a float, a text.
bool digits_but_not_number(std::string_view s) {
    if (starts_with_sign(s)) s.remove_prefix(1);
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
        if (acc > (max - d) / radix) return std::nullopt;
        acc = acc * radix + d;
    }
    return acc;
}

// Unsigned digits with an optional leading "+".
std::optional<u128> radix_unsigned(std::string_view s, unsigned radix, u128 max) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    return parse_digits(s, radix, max);
}

struct SignedMag {
    bool negative;
    u128 magnitude;
};

// Signed digits with an optional leading "+" or "-"; `max_neg` bounds the magnitude of a negative value.
std::optional<SignedMag> radix_signed(std::string_view s, unsigned radix, u128 max_pos, u128 max_neg) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    auto v = parse_digits(s, radix, neg ? max_neg : max_pos);
    if (!v) return std::nullopt;
    return SignedMag{neg && *v != 0, *v};
}

std::optional<u128> parse_unsigned(std::string_view scalar, u128 max) {
    std::string_view unpositive = scalar;
    if (!unpositive.empty() && unpositive[0] == '+') {
        unpositive.remove_prefix(1);
        if (starts_with_sign(unpositive)) return std::nullopt;
    }
    static constexpr std::pair<std::string_view, unsigned> prefixes[] = {{"0x", 16}, {"0o", 8}, {"0b", 2}};
    for (auto [prefix, radix] : prefixes) {
        if (unpositive.starts_with(prefix)) {
            std::string_view rest = unpositive.substr(2);
            if (starts_with_sign(rest)) return std::nullopt;
            if (auto v = parse_digits(rest, radix, max)) return v;
        }
    }
    if (starts_with_sign(unpositive)) return std::nullopt;
    if (digits_but_not_number(scalar)) return std::nullopt;
    return radix_unsigned(unpositive, 10, max);
}

std::optional<SignedMag> parse_negative(std::string_view scalar, u128 max_pos, u128 max_neg) {
    static constexpr std::pair<std::string_view, unsigned> prefixes[] = {{"-0x", 16}, {"-0o", 8}, {"-0b", 2}};
    for (auto [prefix, radix] : prefixes) {
        if (scalar.starts_with(prefix)) {
            if (auto v = parse_digits(scalar.substr(3), radix, max_neg)) return SignedMag{*v != 0, *v};
        }
    }
    if (digits_but_not_number(scalar)) return std::nullopt;
    return radix_signed(scalar, 10, max_pos, max_neg);
}

// Decimal float syntax: digits, an optional fraction, an optional exponent; at least one digit.
bool float_syntax(std::string_view s) {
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

double c_strtod(const std::string& s) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(s.c_str(), nullptr, c_locale);
}

std::optional<double> parse_float(std::string_view scalar) {
    std::string_view unpositive = scalar;
    if (!unpositive.empty() && unpositive[0] == '+') {
        unpositive.remove_prefix(1);
        if (starts_with_sign(unpositive)) return std::nullopt;
    }
    if (unpositive == ".inf" || unpositive == ".Inf" || unpositive == ".INF") return HUGE_VAL;
    if (scalar == "-.inf" || scalar == "-.Inf" || scalar == "-.INF") return -HUGE_VAL;
    if (scalar == ".nan" || scalar == ".NaN" || scalar == ".NAN") return std::nan("");
    if (!float_syntax(unpositive)) return std::nullopt;
    double d = c_strtod(std::string(unpositive));
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

bool parse_null_word(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> parse_bool(std::string_view s) {
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    return std::nullopt;
}

constexpr u128 kU64Max = UINT64_MAX;
constexpr u128 kI64MaxPos = INT64_MAX;
constexpr u128 kI64MaxNeg = static_cast<u128>(INT64_MAX) + 1;
constexpr u128 kU128Max = ~static_cast<u128>(0);
constexpr u128 kI128MaxPos = kU128Max >> 1;
constexpr u128 kI128MaxNeg = kI128MaxPos + 1;

std::optional<Scalar> parse_int(std::string_view v) {
    Scalar s;
    if (auto u = parse_unsigned(v, kU64Max)) {
        s.kind = Scalar::Kind::UInt;
        s.u = static_cast<std::uint64_t>(*u);
        return s;
    }
    if (auto n = parse_negative(v, kI64MaxPos, kI64MaxNeg)) {
        if (!n->negative) {
            s.kind = Scalar::Kind::UInt;
            s.u = static_cast<std::uint64_t>(n->magnitude);
        } else {
            s.kind = Scalar::Kind::NegInt;
            s.i = n->magnitude == kI64MaxNeg ? INT64_MIN : -static_cast<std::int64_t>(n->magnitude);
        }
        return s;
    }
    if (auto u = parse_unsigned(v, kU128Max)) {
        s.kind = Scalar::Kind::BigUInt;
        s.big = decimal(*u);
        return s;
    }
    if (auto n = parse_negative(v, kI128MaxPos, kI128MaxNeg)) {
        s.kind = n->negative ? Scalar::Kind::BigNegInt : Scalar::Kind::BigUInt;
        s.big = (n->negative ? "-" : "") + decimal(n->magnitude);
        return s;
    }
    return std::nullopt;
}

Scalar untagged(std::string_view v) {
    Scalar s;
    if (v.empty() || parse_null_word(v)) {
        s.kind = Scalar::Kind::Null;
        return s;
    }
    if (auto b = parse_bool(v)) {
        s.kind = Scalar::Kind::Bool;
        s.b = *b;
        return s;
    }
    if (auto i = parse_int(v)) return *i;
    if (!digits_but_not_number(v)) {
        if (auto f = parse_float(v)) {
            s.kind = Scalar::Kind::Float;
            s.f = *f;
            return s;
        }
    }
    s.kind = Scalar::Kind::String;
    return s;
}

// ---- float layouts --------------------------------------------------------------------------------

// Shortest round-trip digits of a finite, non-zero |d| and the decimal exponent of the first digit.
void shortest_digits(double d, std::string& digits, int& exp10) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = s.find('e');
    digits.clear();
    for (char c : s.substr(0, e))
        if (c != '.') digits.push_back(c);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int x = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), x);
    exp10 = x;
}

}  // namespace

std::string float_display(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    std::string out = std::signbit(d) ? "-" : "";
    if (d == 0) return out + "0.0";
    std::string digits;
    int e = 0;
    shortest_digits(d, digits, e);
    int n = static_cast<int>(digits.size());
    int point = e + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= n) {
        out += digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string float_key_display(double d) {
    if (std::isnan(d)) return ".nan";
    if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
    std::string out = std::signbit(d) ? "-" : "";
    if (d == 0) return out + "0.0";
    std::string digits;
    int e = 0;
    shortest_digits(d, digits, e);
    int length = static_cast<int>(digits.size());
    int kk = e + 1;
    int k = kk - length;
    if (0 <= k && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (0 < kk && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) out += "." + digits.substr(1);
        out += "e" + std::to_string(kk - 1);
    }
    return out;
}

std::string quote_text(std::string_view s) {
    std::string out = "\"";
    auto hex = [&](std::uint32_t cp) {
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
        out += "\\u{";
        out.append(buf, r.ptr);
        out += '}';
    };
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '\t': out += "\\t"; break;
                case '\r': out += "\\r"; break;
                case '\n': out += "\\n"; break;
                case '\\': out += "\\\\"; break;
                case '"': out += "\\\""; break;
                case '\0': out += "\\0"; break;
                default:
                    if (c < 0x20 || c == 0x7f) hex(c);
                    else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        std::size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        if (i + len > s.size()) len = s.size() - i;
        std::uint32_t cp = 0;
        if (len == 2) cp = ((c & 0x1fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3fu);
        else if (len == 3)
            cp = ((c & 0x0fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3fu);
        // Invisible controls and separators are shown by number, as a reader would want to see them.
        if ((cp >= 0x80 && cp <= 0x9f) || cp == 0xad || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff) hex(cp);
        else out.append(s.substr(i, len));
        i += len;
    }
    out += '"';
    return out;
}

// ---- ReadError ------------------------------------------------------------------------------------

ReadError ReadError::syntax(std::string full_text) { return ReadError(Kind::Syntax, {}, std::move(full_text), {}); }
ReadError ReadError::message_at(std::string path, std::string text, std::optional<Mark> mark) {
    return ReadError(Kind::Message, std::move(path), std::move(text), mark);
}
ReadError ReadError::more_than_one_document() {
    return ReadError(Kind::MoreThanOneDocument, {},
                     "deserializing from YAML containing more than one document is not supported", {});
}
ReadError ReadError::recursion_limit(Mark mark) {
    return ReadError(Kind::RecursionLimit, {}, "recursion limit exceeded", mark);
}
ReadError ReadError::repetition_limit() { return ReadError(Kind::RepetitionLimit, {}, "repetition limit exceeded", {}); }
ReadError ReadError::unknown_anchor(Mark mark) { return ReadError(Kind::UnknownAnchor, {}, "unknown anchor", mark); }

std::string ReadError::message() const {
    std::string out;
    if (!path_.empty()) out = path_ + ": ";
    out += text_;
    if (mark_ && !at_start(*mark_)) out += " at " + place(*mark_);
    return out;
}

// ---- composing ------------------------------------------------------------------------------------

namespace {

struct Parser {
    yaml_parser_t p;
    explicit Parser(std::string_view text) {
        yaml_parser_initialize(&p);
        yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~Parser() { yaml_parser_delete(&p); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

struct Event {
    yaml_event_t e;
    Event() { std::memset(&e, 0, sizeof e); }
    ~Event() { yaml_event_delete(&e); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
};

Mark mark_of(const yaml_mark_t& m) { return Mark{m.line, m.column}; }

// The place of a byte offset (the reader reports offsets, not lines): columns count characters.
Mark mark_at_offset(std::string_view text, std::size_t offset) {
    Mark m;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++m.line;
            m.column = 0;
        } else if ((c & 0xc0) != 0x80) {
            ++m.column;
        }
    }
    return m;
}

ReadError syntax_error(const yaml_parser_t& p, std::string_view text) {
    std::string out = p.problem != nullptr ? p.problem : "unknown YAML parser error";
    Mark problem = p.error == YAML_READER_ERROR ? mark_at_offset(text, p.problem_offset) : mark_of(p.problem_mark);
    if (!at_start(problem)) out += " at " + place(problem);
    if (p.context != nullptr) {
        out += ", ";
        out += p.context;
        Mark context = mark_of(p.context_mark);
        if (!at_start(context) && !(context == problem)) out += " at " + place(context);
    }
    return ReadError::syntax(std::move(out));
}

std::string tag_text(const yaml_char_t* tag) { return tag != nullptr ? reinterpret_cast<const char*>(tag) : ""; }

}  // namespace

std::expected<Document, ReadError> compose(std::string_view text) {
    Document doc;
    Parser parser(text);
    std::unordered_map<std::string, std::uint32_t> anchors;
    std::vector<std::uint32_t> open;  // collections not yet closed, outermost first
    enum class Stage { BeforeDocument, InDocument, AfterDocument } stage = Stage::BeforeDocument;

    auto add = [&](Node node, const yaml_char_t* anchor) -> std::uint32_t {
        auto id = static_cast<std::uint32_t>(doc.nodes_.size());
        doc.nodes_.push_back(std::move(node));
        if (anchor != nullptr) anchors[reinterpret_cast<const char*>(anchor)] = id;
        if (open.empty()) {
            doc.root_ = id;
            doc.has_root_ = true;
        } else {
            doc.nodes_[open.back()].children.push_back(id);
        }
        return id;
    };

    // The fault ends the document where it stands; the collections still open are cut off there.
    auto cut = [&](ReadError fault) -> std::expected<Document, ReadError> {
        for (std::uint32_t id : open) doc.nodes_[id].truncated = true;
        doc.fault_ = std::move(fault);
        doc.count_subtree_events();
        return doc;
    };

    for (;;) {
        Event ev;
        if (!yaml_parser_parse(&parser.p, &ev.e)) {
            if (stage == Stage::AfterDocument) {
                doc.more_documents_ = true;
                doc.count_subtree_events();
                return doc;
            }
            return cut(syntax_error(parser.p, text));
        }
        const yaml_event_t& e = ev.e;
        if (stage == Stage::AfterDocument) {
            if (e.type != YAML_STREAM_END_EVENT) doc.more_documents_ = true;
            doc.count_subtree_events();
            return doc;
        }
        switch (e.type) {
            case YAML_STREAM_START_EVENT:
            case YAML_NO_EVENT:
                break;
            case YAML_STREAM_END_EVENT:
                doc.count_subtree_events();
                return doc;
            case YAML_DOCUMENT_START_EVENT:
                stage = Stage::InDocument;
                break;
            case YAML_DOCUMENT_END_EVENT:
                stage = Stage::AfterDocument;
                break;
            case YAML_ALIAS_EVENT: {
                ++doc.events_;
                auto it = anchors.find(reinterpret_cast<const char*>(e.data.alias.anchor));
                if (it == anchors.end()) return cut(ReadError::unknown_anchor(mark_of(e.start_mark)));
                Node n;
                n.kind = NodeKind::Alias;
                n.mark = mark_of(e.start_mark);
                n.target = it->second;
                n.recursive_alias = std::find(open.begin(), open.end(), it->second) != open.end();
                add(std::move(n), nullptr);
                break;
            }
            case YAML_SCALAR_EVENT: {
                ++doc.events_;
                Node n;
                n.kind = NodeKind::Scalar;
                n.mark = mark_of(e.start_mark);
                n.tag = tag_text(e.data.scalar.tag);
                n.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
                switch (e.data.scalar.style) {
                    case YAML_SINGLE_QUOTED_SCALAR_STYLE: n.style = ScalarStyle::SingleQuoted; break;
                    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: n.style = ScalarStyle::DoubleQuoted; break;
                    case YAML_LITERAL_SCALAR_STYLE: n.style = ScalarStyle::Literal; break;
                    case YAML_FOLDED_SCALAR_STYLE: n.style = ScalarStyle::Folded; break;
                    default: n.style = ScalarStyle::Plain; break;
                }
                add(std::move(n), e.data.scalar.anchor);
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                ++doc.events_;
                if (open.size() >= kDepthLimit) return cut(ReadError::recursion_limit(mark_of(e.start_mark)));
                Node n;
                bool seq = e.type == YAML_SEQUENCE_START_EVENT;
                n.kind = seq ? NodeKind::Sequence : NodeKind::Mapping;
                n.mark = mark_of(e.start_mark);
                n.tag = tag_text(seq ? e.data.sequence_start.tag : e.data.mapping_start.tag);
                auto id = add(std::move(n), seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
                open.push_back(id);
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                ++doc.events_;
                if (!open.empty()) open.pop_back();
                break;
        }
    }
}

void Document::count_subtree_events() {
    // Children always come after their parent, so one pass from the end sees every child first.
    for (std::size_t i = nodes_.size(); i-- > 0;) {
        Node& n = nodes_[i];
        if (n.kind != NodeKind::Sequence && n.kind != NodeKind::Mapping) continue;
        std::uint64_t total = 2;
        for (std::uint32_t c : n.children) total += nodes_[c].subtree_events;
        n.subtree_events = total;
    }
}

// ---- walking --------------------------------------------------------------------------------------

std::expected<const Node*, ReadError> Walker::deref(std::uint32_t id) {
    const Node* n = &doc_.node(id);
    while (n->kind == NodeKind::Alias) {
        // Counted before anything is copied, and by what the alias copies rather than by one per alias, so
        // that neither nested aliases nor many aliases of one large node can build a value much larger
        // than the text.
        jumps_ += n->recursive_alias ? 1 : doc_.node(n->target).subtree_events;
        if (jumps_ > doc_.event_count() * kRepetitionFactor) return std::unexpected(ReadError::repetition_limit());
        n = &doc_.node(n->target);
    }
    return n;
}

std::size_t Walker::push_key_text(std::string_view key) {
    std::size_t len = path_.size();
    if (!path_.empty()) path_ += '.';
    path_ += key;
    return len;
}

std::size_t Walker::push_key(const Node& key_node) {
    // Only a key written as a scalar names its place; other keys (and aliases) show as "?".
    return push_key_text(key_node.kind == NodeKind::Scalar ? std::string_view(key_node.text) : std::string_view("?"));
}

std::size_t Walker::push_index(std::size_t index) {
    std::size_t len = path_.size();
    path_ += '[';
    path_ += std::to_string(index);
    path_ += ']';
    return len;
}

std::expected<void, ReadError> Walker::enter(const Node& n) {
    if (depth_ >= kDepthLimit) return std::unexpected(ReadError::recursion_limit(n.mark));
    ++depth_;
    return {};
}

ReadError Walker::error_at(const Node& n, std::string text) const {
    return ReadError::message_at(path_, std::move(text), n.mark);
}

std::expected<Scalar, ReadError> Walker::resolve_scalar(const Node& n, bool tagged) const {
    const std::string& v = n.text;
    if (!tagged && !n.tag.empty()) {
        std::string_view tag = n.tag;
        auto invalid = [&](std::string_view expected) {
            return std::unexpected(error_at(n, "invalid value: string " + quote_text(v) + ", expected " +
                                                   std::string(expected)));
        };
        if (tag == kTagBool) {
            auto b = parse_bool(v);
            if (!b) return invalid("a boolean");
            Scalar s;
            s.kind = Scalar::Kind::Bool;
            s.b = *b;
            return s;
        }
        if (tag == kTagInt) {
            auto i = parse_int(v);
            if (!i) return invalid("an integer");
            return *i;
        }
        if (tag == kTagFloat) {
            auto f = parse_float(v);
            if (!f) return invalid("a float");
            Scalar s;
            s.kind = Scalar::Kind::Float;
            s.f = *f;
            return s;
        }
        if (tag == kTagNull) {
            if (!v.empty() && !parse_null_word(v)) return invalid("null");
            Scalar s;
            s.kind = Scalar::Kind::Null;
            return s;
        }
        if (tag.starts_with('!') && n.style == ScalarStyle::Plain) return untagged(v);
        return Scalar{};  // other tags ("!!str", verbatim tags, quoted local tags): the text
    }
    if (n.style == ScalarStyle::Plain) return untagged(v);
    return Scalar{};
}

std::expected<bool, ReadError> Walker::is_null(const Node& n) const {
    if (n.kind != NodeKind::Scalar || n.style != ScalarStyle::Plain) return false;
    if (!n.tag.empty()) {
        if (n.tag != kTagNull) return false;
        if (n.text.empty() || parse_null_word(n.text)) return true;
        return std::unexpected(error_at(n, "invalid value: string " + quote_text(n.text) + ", expected null"));
    }
    return n.text.empty() || parse_null_word(n.text);
}

std::expected<std::string, ReadError> Walker::describe(const Node& n) const {
    switch (n.kind) {
        case NodeKind::Sequence: return "sequence";
        case NodeKind::Mapping: return "map";
        case NodeKind::Alias: return "alias";
        case NodeKind::Scalar: break;
    }
    auto s = resolve_scalar(n);
    if (!s) return std::unexpected(s.error());
    switch (s->kind) {
        case Scalar::Kind::Null: return "unit value";
        case Scalar::Kind::Bool: return std::string("boolean `") + (s->b ? "true" : "false") + "`";
        case Scalar::Kind::UInt: return "integer `" + std::to_string(s->u) + "`";
        case Scalar::Kind::NegInt: return "integer `" + std::to_string(s->i) + "`";
        case Scalar::Kind::BigUInt: return "integer `" + s->big + "` as u128";
        case Scalar::Kind::BigNegInt: return "integer `" + s->big + "` as i128";
        case Scalar::Kind::Float: return "floating point `" + float_display(s->f) + "`";
        case Scalar::Kind::String: break;
    }
    return "string " + quote_text(n.text);
}

ReadError Walker::invalid_type(const Node& n, std::string_view expected) const {
    auto d = describe(n);
    if (!d) return d.error();
    return error_at(n, "invalid type: " + *d + ", expected " + std::string(expected));
}

std::expected<Value, ReadError> Walker::to_value(std::uint32_t id) {
    auto n = deref(id);
    if (!n) return std::unexpected(n.error());
    return value_of(**n, false);
}

namespace {

std::string duplicate_entry(const Value& key) {
    switch (key.kind()) {
        case Kind::Null: return "duplicate entry with null key";
        case Kind::Bool: return std::string("duplicate entry with key `") + (key.as_bool() ? "true" : "false") + "`";
        case Kind::UInt: return "duplicate entry with key " + std::to_string(key.as_uint());
        case Kind::NegInt: return "duplicate entry with key " + std::to_string(key.as_negint());
        case Kind::Float: return "duplicate entry with key " + float_key_display(key.as_float());
        case Kind::String: return "duplicate entry with key " + quote_text(key.as_string());
        default: return "duplicate entry in YAML map";
    }
}

}  // namespace

std::expected<Value, ReadError> Walker::value_of(const Node& n, bool tagged) {
    if (!tagged && n.kind != NodeKind::Alias && n.tag.starts_with('!')) {
        auto inner = value_of(n, true);
        if (!inner) return inner;
        return Value(Tagged{n.tag, std::move(*inner)});
    }
    switch (n.kind) {
        case NodeKind::Alias: return to_value(n.target);  // not reached: callers pass dereferenced nodes
        case NodeKind::Scalar: {
            auto s = resolve_scalar(n, tagged);
            if (!s) return std::unexpected(s.error());
            switch (s->kind) {
                case Scalar::Kind::Null: return Value();
                case Scalar::Kind::Bool: return Value(s->b);
                case Scalar::Kind::UInt: return Value(s->u);
                case Scalar::Kind::NegInt: return Value(s->i);
                case Scalar::Kind::Float: return Value(s->f);
                case Scalar::Kind::String: return Value(n.text);
                case Scalar::Kind::BigUInt:
                case Scalar::Kind::BigNegInt: {
                    auto d = describe(n);
                    return std::unexpected(error_at(n, "invalid type: " + (d ? *d : std::string()) +
                                                           ", expected any YAML value"));
                }
            }
            return Value();
        }
        case NodeKind::Sequence: {
            if (auto r = enter(n); !r) return std::unexpected(r.error());
            Sequence seq;
            seq.reserve(n.children.size());
            for (std::size_t i = 0; i < n.children.size(); ++i) {
                std::size_t len = push_index(i);
                auto item = to_value(n.children[i]);
                restore(len);
                if (!item) return item;
                seq.push_back(std::move(*item));
            }
            if (auto r = past_last(n); !r) return std::unexpected(r.error());
            leave();
            return Value(std::move(seq));
        }
        case NodeKind::Mapping: {
            if (auto r = enter(n); !r) return std::unexpected(r.error());
            Mapping map;
            map.reserve(n.children.size() / 2);
            for (std::size_t i = 0; i < n.children.size(); i += 2) {
                auto key = to_value(n.children[i]);
                if (!key) return key;
                if (map.find(*key) != nullptr) return std::unexpected(error_at(n, duplicate_entry(*key)));
                if (i + 1 == n.children.size()) break;  // a key whose value the text's fault cut off
                std::size_t len = push_key(doc_.node(n.children[i]));
                auto value = to_value(n.children[i + 1]);
                restore(len);
                if (!value) return value;
                map.insert_new(std::move(*key), std::move(*value));
            }
            if (auto r = past_last(n); !r) return std::unexpected(r.error());
            leave();
            return Value(std::move(map));
        }
    }
    return Value();
}

std::expected<Value, ReadError> read_value(std::string_view text) {
    auto doc = compose(text);
    if (!doc) return std::unexpected(doc.error());
    Value v;
    if (!doc->has_root() && doc->fault()) return std::unexpected(*doc->fault());
    if (doc->has_root()) {
        Walker w(*doc);
        auto r = w.to_value(doc->root());
        if (!r) return r;
        v = std::move(*r);
    }
    if (doc->fault()) return std::unexpected(*doc->fault());
    if (doc->more_documents()) return std::unexpected(ReadError::more_than_one_document());
    return v;
}

Value value_from_text(std::string_view text) {
    auto v = read_value(text);
    if (v) return std::move(*v);
    return Value(std::string(text));
}

}  // namespace kiv::yaml
